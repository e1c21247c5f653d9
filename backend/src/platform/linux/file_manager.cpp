#include "platform/file_manager.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/test_hooks.h"

extern char** environ;

namespace orvane::platform {

namespace {

// xdg-open ends once it has handed the folder over, and fails at once when nothing can open it
// (no file manager, no desktop). Some file managers keep it waiting until they close: still
// running after this long, it has started one.
constexpr auto kHandOverTime = std::chrono::seconds(3);

// The exit status of `pid` when it ends within `limit`; nothing while it still runs.
std::optional<int> wait_up_to(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool show_in_file_manager(const std::filesystem::path& target) {
  if (const auto stand_in = test_hooks::stand_in_file_manager(target)) return *stand_in;
  // xdg-open shows a folder; it cannot select an entry, so it opens the one that holds the target.
  std::string folder = target.parent_path().string();
  char program[] = "xdg-open";
  char* argv[] = {program, folder.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  if (const auto status = wait_up_to(pid, kHandOverTime)) {
    return *status >= 0 && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
  // Reaped when the file manager closes, so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace orvane::platform
