#include "platform/file_manager.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/test_hooks.h"

extern char** environ;

namespace orvane::platform {

bool show_in_file_manager(const std::filesystem::path& target) {
  if (const auto stand_in = test_hooks::stand_in_file_manager(target)) return *stand_in;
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

}  // namespace orvane::platform
