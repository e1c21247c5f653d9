#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/test_hooks.h"

extern char** environ;

namespace orvane::platform {

namespace {

// pkexec's own exit codes: the authentication dialog was dismissed, or authorization failed.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Spawn file actions that are always destroyed.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return ok_ ? &actions_ : nullptr; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

ExitCode spawn_and_wait(const std::string& program, const std::vector<std::string>& args, bool search_path,
                        const std::filesystem::path* working_folder = nullptr) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  FileActions actions;
  posix_spawn_file_actions_t* file_actions = nullptr;
  if (working_folder != nullptr) {
    file_actions = actions.get();
    if (file_actions == nullptr || posix_spawn_file_actions_addchdir_np(file_actions, working_folder->c_str()) != 0) {
      return std::unexpected(SpawnError::failed);
    }
  }
  pid_t pid = 0;
  const int rc = search_path ? posix_spawnp(&pid, program.c_str(), file_actions, nullptr, argv.data(), environ)
                             : posix_spawn(&pid, program.c_str(), file_actions, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(SpawnError::failed);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(SpawnError::failed);
  }
  // A program ended by a signal has no exit code; report it as a failure of the program.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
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

ExitCode run_program_in_folder_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_folder) {
  return spawn_and_wait(program.string(), args, false, &working_folder);
}

}  // namespace orvane::platform
