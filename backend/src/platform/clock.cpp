/*
 * Gives the pinned time if there is one, else the system clock's.
 */
#include "platform/clock.h"

#include <chrono>

#include "platform/test_hooks.h"

namespace orvane::platform {

std::uint64_t unix_seconds() noexcept {
  if (const auto pinned = test_hooks::pinned_clock()) return *pinned;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Before 1970 the count is negative and the cast would make it huge.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace orvane::platform
