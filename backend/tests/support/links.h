#pragma once
// Symbolic links, pipes and names that are no Unicode, for tests, where the system can make them.

#include <filesystem>

namespace orvane::test {

// Makes a link at `link` to `target` (a folder link when `folder`); false when this system cannot
// make one that it then reports as a link (Wine makes links that it cannot open again).
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false);
// Whether make_symlink works here (tried once).
bool links_usable();

// Makes a named pipe; false where the system has none in its folders (Windows).
bool make_fifo(const std::filesystem::path& path);
bool fifos_usable();

// Whether a file named by non_unicode_name (support/native_name.h) can be made here (tried once).
bool non_unicode_names_usable();

}  // namespace orvane::test
