#pragma once
// Plug-in folder chains that someone besides the administrators can change: what the elevated
// helper and a root process alike must refuse to place into or remove from.

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "support/test_roots.h"

namespace orvane::test {

struct UntrustedFolder {
  const char* what;
  std::filesystem::path folder;
  mode_t mode;
  bool owned_by_user;  // handed to an ordinary user (the caller, where there is one)
};

inline std::vector<UntrustedFolder> untrusted_plugin_folders(const TestRoots& roots) {
  const std::filesystem::path common = roots.root() / "ProgramFilesCommon";
  const std::filesystem::path vst3 = roots.vst3_dir();
  return {
      {"plug-in folder writable by others", vst3, 0777, false},
      {"plug-in folder writable by its group", vst3, 0775, false},
      {"plug-in folder owned by a user", vst3, 0755, true},
      {"common folder writable by others, even sticky", common, 01777, false},
  };
}

}  // namespace orvane::test
