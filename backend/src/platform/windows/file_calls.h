#pragma once
// Every Win32 call of the platform layer that takes a path goes through here, so each path
// reaches the system in one form: "\\?\C:\..." or "\\?\UNC\server\share\...", which the system
// takes as it stands, past MAX_PATH (260) and without rewriting it. Steps below a folder that is
// already open go through open_relative, which takes a single name and the folder's handle.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/win32.h"

namespace orvane::platform::win {

// The long form of a path: absolute (a relative one is taken from the current folder first),
// '/' turned into '\', "." and ".." steps resolved, no trailing separator but at a root. A path
// already in the "\\?\" or "\\.\" form is left as it is.
std::wstring long_path(const std::filesystem::path& path);

// CreateFileW, CreateDirectoryW, RemoveDirectoryW and MoveFileExW, with the long form.
HANDLE create_file(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
bool create_directory(const std::filesystem::path& path);
bool remove_directory(const std::filesystem::path& path);
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags);

// Options of open_relative (the NtCreateFile create options).
inline constexpr ULONG kDirectoryFile = 0x00000001;     // FILE_DIRECTORY_FILE
inline constexpr ULONG kNonDirectoryFile = 0x00000040;  // FILE_NON_DIRECTORY_FILE
inline constexpr ULONG kOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT: a link as itself
inline constexpr ULONG kSequentialOnly = 0x00000004;    // FILE_SEQUENTIAL_ONLY
// Dispositions of open_relative.
inline constexpr ULONG kOpenExisting = 1;  // FILE_OPEN
inline constexpr ULONG kCreateNew = 2;     // FILE_CREATE

// Opens `name` (one name, or empty for the folder itself) inside the open folder `folder`
// (NtCreateFile with the folder as OBJECT_ATTRIBUTES.RootDirectory), for synchronous use. On
// failure: an invalid handle, with the matching Win32 error as the last error.
HANDLE open_relative(HANDLE folder, std::wstring_view name, DWORD access, DWORD share, ULONG disposition,
                     ULONG options, DWORD attributes = FILE_ATTRIBUTE_NORMAL);

// Renames the file or folder behind `handle` (opened with DELETE access) to `name` inside the open
// folder `folder`, never replacing what is there (NtSetInformationFile, FileRenameInformation:
// the name is taken relative to the folder's handle on every system).
bool rename_relative(HANDLE handle, HANDLE folder, std::wstring_view name);

// Reads the entries of an open folder from its start (NtQueryDirectoryFile): name and attributes,
// "." and ".." left out. False on failure, with the last error set.
struct RawEntry {
  std::wstring name;
  DWORD attributes = 0;
};
bool read_entries(HANDLE folder, std::vector<RawEntry>& out);

#if ORVANE_TEST_HOOKS
// Tests see every path text as it is handed to the system (an empty function stops it).
void set_path_observer_for_test(std::function<void(std::wstring_view)> observer);
namespace test_hooks {
void observe_path(std::wstring_view path);
}  // namespace test_hooks
#else
namespace test_hooks {
inline void observe_path(std::wstring_view) {}
}  // namespace test_hooks
#endif

}  // namespace orvane::platform::win
