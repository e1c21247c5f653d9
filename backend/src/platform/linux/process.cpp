#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/test_hooks.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace orvane::platform {

namespace {

// pkexec's own exit codes: the authentication dialog was dismissed, or authorization failed.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// A program ended by a signal has no exit code; it counts as a failure of the program (1).
ExitCode wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(SpawnError::failed);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

ExitCode spawn_and_wait(const std::string& program, const std::vector<std::string>& args, bool search_path) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = search_path ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                             : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(SpawnError::failed);
  return wait_for(pid);
}

// What a program started on someone's behalf gets of the environment: a fixed search path, and
// what its window needs to reach the user's display and speak the user's language.
std::vector<std::string> clean_environment() {
  std::vector<std::string> env{"PATH=" + std::string(kProgramPath)};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "LANG"}) {
    if (const char* value = std::getenv(name); value != nullptr) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// In the child, between fork and exec: only calls that are safe there. Every descriptor above 2
// closes when the program starts (the program's own and the error pipe included).
[[noreturn]] void start_child(int program, int working_folder, char* const* argv, char* const* envp, int report,
                              int highest_fd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int moved = working_folder >= 0 ? fchdir(working_folder) : chdir("/");
  if (moved == 0) {
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd <= highest_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    fexecve(program, argv, envp);
  }
  const int err = errno;
  (void)!write(report, &err, sizeof err);
  _exit(127);
}

}  // namespace

std::optional<std::filesystem::path> own_executable() {
  if (auto stand_in = test_hooks::stand_in_own_executable()) return stand_in;
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

ExitCode run_elevated_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) {
  if (auto stand_in = test_hooks::stand_in_elevation(program, args)) return *stand_in;
  if (geteuid() == 0) return spawn_and_wait(program.string(), args, false);
  std::vector<std::string> pkexec_args{program.string()};
  pkexec_args.insert(pkexec_args.end(), args.begin(), args.end());
  auto code = spawn_and_wait("pkexec", pkexec_args, true);
  if (code && (*code == kPkexecDismissed || *code == kPkexecNotAuthorized)) {
    return std::unexpected(SpawnError::declined);
  }
  return code;
}

ExitCode run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) {
  return spawn_and_wait(program.string(), args, false);
}

ExitCode run_program_file_and_wait(const ProgramFile& program, const std::vector<std::string>& args,
                                   const Folder* program_folder) {
  // Everything the child needs is made before the fork: after it only plain system calls run.
  std::vector<std::string> argv_text{program.path().native()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = clean_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  rlimit limit{};
  const int highest_fd =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 1u << 20
          ? static_cast<int>(limit.rlim_cur) - 1
          : (1 << 16) - 1;

  // The child reports a failed start through this pipe; a start closes it empty.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(SpawnError::failed);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(SpawnError::failed);
  if (pid == 0) {
    start_child(program.handle(), program_folder != nullptr ? program_folder->handle() : -1, argv.data(),
                envp.data(), write_end.get(), highest_fd);
  }
  write_end.close();
  int err = 0;
  ssize_t n = 0;
  do {
    n = ::read(read_end.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  const auto code = wait_for(pid);
  if (n > 0) return std::unexpected(SpawnError::failed);
  return code;
}

}  // namespace orvane::platform
