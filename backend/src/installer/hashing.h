#pragma once
// SHA-256 of a file on disk.

#include <atomic>
#include <filesystem>
#include <string>

#include "installer/error.h"

namespace orvane::installer {

// 64 lower-case hex digits; "cancelled" when the flag is seen before a read, "storage_error" when
// the file cannot be opened or read.
Result<std::string> sha256_file(const std::filesystem::path& path, const std::atomic<bool>& cancel);

}  // namespace orvane::installer
