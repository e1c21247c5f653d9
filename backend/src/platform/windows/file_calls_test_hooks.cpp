// Windows only, as file_calls.cpp is: lets the tests see every path handed to a Win32 file call.
// Built only into builds with tests.

#include <atomic>
#include <mutex>

#include "platform/windows/file_calls.h"

namespace orvane::platform::win {

namespace {
std::atomic<bool> g_observed{false};
std::mutex g_observer_mutex;
std::function<void(std::wstring_view)> g_observer;
}  // namespace

void set_path_observer_for_test(std::function<void(std::wstring_view)> observer) {
  std::lock_guard lock(g_observer_mutex);
  g_observed = static_cast<bool>(observer);
  g_observer = std::move(observer);
}

void test_hooks::observe_path(std::wstring_view path) {
  if (!g_observed.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(g_observer_mutex);
  if (g_observer) g_observer(path);
}

}  // namespace orvane::platform::win
