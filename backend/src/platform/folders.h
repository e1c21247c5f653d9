#pragma once
// The system folders the engine installs into, and where Windows path texts live here.
//
// In builds with tests every root can be moved: in-process with set_root_for_test /
// set_test_root_for_test, and for spawned processes too through the environment variable
// ORVANE_TEST_ROOT=<dir>, which maps every root below <dir> (see root_under_test_root). Other
// builds (release builds among them) have neither and always use the system's folders.

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::platform {

enum class Root {
  program_files_common,  // parent of the common "VST3" plug-in folder
  program_files,         // parent of the setup programs' root folder
  registry,              // file-backed stand-in for the HKLM registry hive
  drives,                // where drive letters and network shares of Windows path texts live
};

// Nothing when the folder is not available.
std::optional<std::filesystem::path> root_folder(Root root);

inline std::optional<std::filesystem::path> program_files_common_folder() {
  return root_folder(Root::program_files_common);
}
inline std::optional<std::filesystem::path> program_files_folder() { return root_folder(Root::program_files); }

// The folder a Windows path text (drive form "C:\..." or share form "\\server\share\...") stands
// for on this system; nothing when the text is not such an absolute path or holds a ".." step.
std::optional<std::filesystem::path> path_from_windows_text(std::string_view text);

// The rest: builds with tests only.

// The folder every root maps below in a test run (set in-process, or ORVANE_TEST_ROOT); nothing
// otherwise.
std::optional<std::filesystem::path> test_root();

// Name of a root's folder below the test root: "ProgramFilesCommon", "ProgramFiles", "registry", "drives".
std::string_view root_under_test_root(Root root) noexcept;

// `folder` replaces one root; an empty path makes it unavailable; nothing restores it.
void set_root_for_test(Root root, std::optional<std::filesystem::path> folder);
// Maps every root below `folder` like ORVANE_TEST_ROOT; nothing restores the defaults.
// Clears every per-root override.
void set_test_root_for_test(std::optional<std::filesystem::path> folder);

}  // namespace orvane::platform
