#include "platform/file_manager.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<bool(const std::filesystem::path&)> g_override;
}  // namespace

bool show_in_file_manager(const std::filesystem::path& target) {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return g_override(target);
  }
  // xdg-open shows a folder; it cannot select an entry, so it opens the one that holds the target.
  std::string folder = target.parent_path().string();
  char program[] = "xdg-open";
  char* argv[] = {program, folder.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  // Not waited for by the caller; reaped here so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void set_file_manager_for_test(std::function<bool(const std::filesystem::path&)> opener) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(opener);
}

}  // namespace orvane::platform
