/*
 * Keeps a test's replacement generator and lets it answer instead of the system's.
 */
#include "platform/random.h"

#include <mutex>

#include "platform/test_hooks.h"

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<bool(std::span<std::uint8_t>)> g_override;
}  // namespace

void set_random_source_for_test(std::function<bool(std::span<std::uint8_t>)> source) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(source);
}

std::optional<bool> test_hooks::stand_in_random(std::span<std::uint8_t> out) {
  std::lock_guard lock(g_mutex);
  // Runs under the lock, so the function must not call set_random_source_for_test: the mutex is
  // not recursive.
  if (g_override) return g_override(out);
  return std::nullopt;
}

}  // namespace orvane::platform
