#pragma once
// The system's random generator.

#include <cstdint>
#include <functional>
#include <span>

namespace orvane::platform {

// Fills every byte or reports false.
bool fill_random(std::span<std::uint8_t> out) noexcept;

// Tests replace the generator (to make it fail; builds with tests only); an empty function
// restores the system's.
void set_random_source_for_test(std::function<bool(std::span<std::uint8_t>)> source);

}  // namespace orvane::platform
