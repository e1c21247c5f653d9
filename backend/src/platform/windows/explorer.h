#pragma once
// The command line that starts the Windows file manager on a target.

#include <filesystem>
#include <string>

namespace orvane::platform::win {

// explorer.exe /select,"<target>": the file manager opens the folder holding the target and selects
// it. The target is written lossily (what is not valid Unicode becomes U+FFFD) and is not escaped.
std::wstring explorer_command_line(const std::filesystem::path& target);

}  // namespace orvane::platform::win
