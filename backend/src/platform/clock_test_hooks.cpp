/*
 * Keeps the pinned clock behind a mutex and asks it again on each read.
 */
#include "platform/clock.h"

#include <mutex>

#include "platform/test_hooks.h"

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<std::uint64_t()> g_override;
}  // namespace

void set_clock_for_test(std::function<std::uint64_t()> clock) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(clock);
}

std::optional<std::uint64_t> test_hooks::pinned_clock() {
  std::lock_guard lock(g_mutex);
  // Runs under the lock, so the function must not call unix_seconds itself.
  if (g_override) return g_override();
  return std::nullopt;
}

}  // namespace orvane::platform
