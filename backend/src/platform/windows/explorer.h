#pragma once
// The command line that starts the Windows file manager on a target.

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::platform::win {

// explorer.exe /select,"<target>": the file manager opens the folder holding the target and selects
// it. The target is written lossily (what is not valid Unicode becomes U+FFFD) and is not escaped.
std::wstring explorer_command_line(const std::filesystem::path& target);

// The file manager's program in the Windows folder, never looked up through the search path;
// nothing when the system names no Windows folder.
std::optional<std::filesystem::path> explorer_program();

}  // namespace orvane::platform::win
