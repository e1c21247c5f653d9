#pragma once
// Wall-clock seconds since 1970, 0 before it.

#include <cstdint>
#include <functional>

namespace orvane::platform {

std::uint64_t unix_seconds() noexcept;

// Tests pin the clock (builds with tests only); an empty function restores the system's.
void set_clock_for_test(std::function<std::uint64_t()> clock);

}  // namespace orvane::platform
