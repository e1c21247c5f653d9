#pragma once
// Writing a program file that is then started (a product's setup program).

#include <cstdint>
#include <filesystem>
#include <span>

namespace orvane::platform {

// Creates `path` (or empties the file there, never following a final link), writes `bytes` and
// closes it, so that it can be started as a program: on Linux it is made executable by its owner.
bool write_program_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace orvane::platform
