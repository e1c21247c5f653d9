#pragma once
// Helpers the whole engine shares: its folders, hex text, random names and the clock.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "installer/error.h"

namespace orvane::installer {

struct StoragePaths {
  std::filesystem::path downloads_dir;
  std::filesystem::path data_dir;
};

// Joins only; creates nothing.
StoragePaths storage_paths(const std::filesystem::path& base);

void push_hex(std::string& out, std::span<const std::uint8_t> bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string collect_hex(std::span<const std::uint8_t> bytes);

// 8 bytes of the system's random generator as 16 lower-case hex digits.
Result<std::string> random_hex();
// Whether `text` has the form random_hex gives: exactly 16 lower-case hex digits.
bool is_random_hex(std::string_view text) noexcept;

std::uint64_t unix_now();

}  // namespace orvane::installer
