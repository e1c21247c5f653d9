/*
 * Keeps one process-wide hook behind a mutex, which tests set and the worker runs.
 */
#include "installer/worker.h"

#include <mutex>

#include "installer/test_hooks.h"

namespace orvane::installer {

namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_before_installing;
}  // namespace

void set_before_installing_for_test(std::function<void(const std::string& task_id)> hook) {
  std::lock_guard lock(g_mutex);
  g_before_installing = std::move(hook);
}

void test_hooks::before_installing(const std::string& task_id) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_mutex);
    // Copied so the hook runs with the mutex free: it may block or set another hook without a
    // deadlock.
    hook = g_before_installing;
  }
  if (hook) hook(task_id);
}

}  // namespace orvane::installer
