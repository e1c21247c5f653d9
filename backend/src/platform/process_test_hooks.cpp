/*
 * Keeps the launcher and executable path set by tests behind one mutex and answers the hooks from
 * them. While one is unset, its hook returns nullopt and the caller goes on to the real system.
 */
#include "platform/process.h"

#include <mutex>

#include "platform/test_hooks.h"

namespace orvane::platform {

namespace {
std::mutex g_mutex;
Launcher g_elevator;
std::optional<std::filesystem::path> g_own_executable;
}  // namespace

void set_elevator_for_test(Launcher launcher) {
  std::lock_guard lock(g_mutex);
  g_elevator = std::move(launcher);
}

void set_own_executable_for_test(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(g_mutex);
  g_own_executable = std::move(path);
}

std::optional<ExitCode> test_hooks::stand_in_elevation(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) {
  Launcher elevator;
  {
    std::lock_guard lock(g_mutex);
    // The copy lets another thread replace g_elevator while this call is still running the old
    // one.
    elevator = g_elevator;
  }
  // Outside the lock: it runs as long as the program it stands in for.
  if (elevator) return elevator(program, args);
  return std::nullopt;
}

std::optional<std::filesystem::path> test_hooks::stand_in_own_executable() {
  std::lock_guard lock(g_mutex);
  return g_own_executable;
}

}  // namespace orvane::platform
