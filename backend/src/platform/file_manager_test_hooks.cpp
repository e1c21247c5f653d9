/*
 * Keeps a test's replacement for the file manager behind a mutex.
 */
#include "platform/file_manager.h"

#include <mutex>

#include "platform/test_hooks.h"

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<bool(const std::filesystem::path&)> g_override;
}  // namespace

void set_file_manager_for_test(std::function<bool(const std::filesystem::path&)> opener) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(opener);
}

std::optional<bool> test_hooks::stand_in_file_manager(const std::filesystem::path& target) {
  std::lock_guard lock(g_mutex);
  if (g_override) return g_override(target);
  return std::nullopt;
}

}  // namespace orvane::platform
