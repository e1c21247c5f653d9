/*
 * Lets a test observe placement by running a stored callback at the reported steps; the setter
 * swaps it under a mutex, and the reporting side copies it under the same mutex.
 */
#include "installer/placement_step.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace orvane::installer {

namespace {

std::mutex g_mutex;
std::shared_ptr<const std::function<void(PlacementStep)>> g_hook;
std::atomic<bool> g_set{false};

}  // namespace

void test_hooks::placement_step(PlacementStep step) {
  if (!g_set.load(std::memory_order_relaxed)) return;
  std::shared_ptr<const std::function<void(PlacementStep)>> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_hook;
  }
  // Called after the lock is released, so a hook may itself replace the hook; the copied pointer
  // keeps the running one alive.
  if (hook && *hook) (*hook)(step);
}

void set_placement_step_hook_for_test(std::function<void(PlacementStep)> hook) {
  std::lock_guard lock(g_mutex);
  g_set = static_cast<bool>(hook);
  g_hook = hook ? std::make_shared<const std::function<void(PlacementStep)>>(std::move(hook)) : nullptr;
}

}  // namespace orvane::installer
