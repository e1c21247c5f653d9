/*
 * Keeps a test's override of the uninstall deadline behind a mutex, so one thread can set it while
 * another reads it; without one, std::nullopt is returned.
 */
#include "installer/setup/windows.h"

#include <mutex>

#include "installer/test_hooks.h"

namespace orvane::installer {

namespace {
std::mutex g_mutex;
std::optional<std::chrono::milliseconds> g_deadline;
}  // namespace

void set_uninstall_deadline_for_test(std::optional<std::chrono::milliseconds> deadline) {
  std::lock_guard lock(g_mutex);
  g_deadline = deadline;
}

std::optional<std::chrono::milliseconds> test_hooks::uninstall_deadline() {
  std::lock_guard lock(g_mutex);
  return g_deadline;
}

}  // namespace orvane::installer
