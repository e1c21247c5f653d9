// A plug-in folder in the test roots with an old bundle, remains of an interrupted run, and the
// bundle files of a newer package.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bundle_package.h"
#include "support/test_roots.h"

namespace orvane::installer {

namespace fs = std::filesystem;
using test::BundleFiles;

// Everything below a folder: "d:" folders, "f:" files with content, "l:" links with target.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto rel = fs::relative(it->path(), folder).generic_string();
    if (it->is_symlink()) {
      out["l:" + rel] = fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out["d:" + rel] = "";
    } else {
      out["f:" + rel] = test::read_file(it->path());
    }
  }
  return out;
}

inline const BundleFiles kOld{
    {"Contents/x86_64-win/Brivel.vst3", std::string(70'000, 'o')},
    {"Contents/Resources/old-only.txt", "old"},
    {"desktop.ini", "old ini"},
};
inline const BundleFiles kNew{
    {"Contents/x86_64-win/Brivel.vst3", std::string(90'000, 'n')},
    {"Contents/Resources/moduleinfo.json", "{}"},
    {"Contents/Resources/empty.txt", ""},
    {"Contents/Resources/presets/a.preset", "a"},
    {"desktop.ini", "new ini"},
};

class PackageInstall : public ::testing::Test {
 protected:
  void put_old_bundle() {
    for (const auto& [rel, content] : kOld) test::write_file(bundle / rel, content);
  }
  // Remains of an interrupted run beside the old bundle.
  void put_stale_folders() {
    test::write_file(roots.vst3_dir() / ".Brivel.vst3.orvane-new-00112233aabbccdd" / "half", "x");
    test::write_file(roots.vst3_dir() / ".Brivel.vst3.orvane-old-8899aabbccddeeff" / "desktop.ini", "older");
  }
  std::vector<std::string> vst3_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(roots.vst3_dir())) names.push_back(e.path().filename().string());
    return names;
  }

  test::TestRoots roots;
  fs::path bundle = roots.vst3_dir() / "Brivel.vst3";
};

}  // namespace orvane::installer
