#pragma once
// Writes that survive a crash: data flushed before it is renamed into place.

#include <filesystem>
#include <string_view>

namespace orvane::platform {

// Creates or truncates `path` (a new file is readable and writable by its owner only), writes
// `data`, flushes it to disk and closes it.
bool write_file_flushed(const std::filesystem::path& path, std::string_view data) noexcept;
// The same for a file only its owner may read or write (0600 here, whatever the creation mask).
bool write_private_file_flushed(const std::filesystem::path& path, std::string_view data) noexcept;
// Renames `from` over `to` (replacing a file) and flushes the parent folder.
bool rename_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

}  // namespace orvane::platform
