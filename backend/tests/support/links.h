#pragma once
// Symbolic links for tests, where the system can make them.

#include <filesystem>

namespace orvane::test {

// Makes a link at `link` to `target` (a folder link when `folder`); false when this system cannot
// make one that it then reports as a link (Wine makes links that it cannot open again).
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false);

}  // namespace orvane::test
