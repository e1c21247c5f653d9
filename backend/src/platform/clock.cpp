#include "platform/clock.h"

#include <chrono>
#include <mutex>

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<std::uint64_t()> g_override;
}  // namespace

std::uint64_t unix_seconds() noexcept {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return g_override();
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

void set_clock_for_test(std::function<std::uint64_t()> clock) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(clock);
}

}  // namespace orvane::platform
