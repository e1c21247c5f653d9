#include "platform/process.h"

#include "platform/test_hooks.h"
#include "platform/windows/held_folder.h"
#include "platform/windows/win32.h"

#include <objbase.h>
#include <shellapi.h>
#include <userenv.h>

namespace orvane::platform {

namespace {

// One argument as the C run time splits a command line back: quoted when it holds a blank or a
// quote (or is empty), a quote escaped with a backslash, and backslashes doubled before a quote.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// COM on this thread for the time of a shell call: ShellExecuteEx may hand the work to shell
// extensions that COM activates. A thread that already has COM keeps it as it is.
class ComForShell {
 public:
  ComForShell() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ComForShell(const ComForShell&) = delete;
  ComForShell& operator=(const ComForShell&) = delete;
  ~ComForShell() {
    if (initialised_) ::CoUninitialize();
  }

 private:
  bool initialised_;
};

// Waits for the process without a time-out and reads its exit code (1 when it cannot be read).
ExitCode wait_for(HANDLE process) {
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return std::unexpected(SpawnError::failed);
  DWORD code = 1;
  if (!::GetExitCodeProcess(process, &code)) code = 1;
  return static_cast<int>(code);
}

}  // namespace

std::optional<std::filesystem::path> own_executable() {
  if (auto stand_in = test_hooks::stand_in_own_executable()) return stand_in;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

ExitCode run_elevated_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) {
  if (auto stand_in = test_hooks::stand_in_elevation(program, args)) return *stand_in;
  // The helper's arguments hold no quote and end in no backslash (its caller refuses them), so
  // each is simply put between quotes.
  std::wstring parameters;
  for (const auto& a : args) {
    const auto units = win::wide(a);
    if (!units) return std::unexpected(SpawnError::failed);
    if (!parameters.empty()) parameters += L' ';
    parameters += L'"' + *units + L'"';
  }
  // The elevated process may bring its windows (a setup program's included) to the front.
  ::AllowSetForegroundWindow(ASFW_ANY);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  // COM only for the call itself: the long wait below pumps no messages.
  const DWORD failure = [&info]() -> DWORD {
    const ComForShell com;
    return ::ShellExecuteExW(&info) ? ERROR_SUCCESS : ::GetLastError();
  }();
  if (failure != ERROR_SUCCESS) {
    return std::unexpected(failure == ERROR_CANCELLED ? SpawnError::declined : SpawnError::failed);
  }
  if (info.hProcess == nullptr) return std::unexpected(SpawnError::failed);
  const win::Handle process(info.hProcess);
  return wait_for(process.get());
}

ExitCode start_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::wstring line;
  append_quoted(line, program.native());
  for (const auto& a : args) {
    const auto units = win::wide(a);
    if (!units) return std::unexpected(SpawnError::failed);
    line += L' ';
    append_quoted(line, *units);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return std::unexpected(SpawnError::failed);
  }
  ::CloseHandle(info.hThread);
  const win::Handle process(info.hProcess);
  return wait_for(process.get());
}

ExitCode run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) {
  return start_and_wait(program, args);
}

// The environment block of the system alone (no user's or this process's variables), freed on
// every way out.
class SystemEnvironment {
 public:
  SystemEnvironment() { ok_ = ::CreateEnvironmentBlock(&block_, nullptr, FALSE) != FALSE; }
  ~SystemEnvironment() {
    if (ok_) ::DestroyEnvironmentBlock(block_);
  }
  SystemEnvironment(const SystemEnvironment&) = delete;
  SystemEnvironment& operator=(const SystemEnvironment&) = delete;
  void* get() const noexcept { return ok_ ? block_ : nullptr; }

 private:
  void* block_ = nullptr;
  bool ok_ = false;
};

// The held file keeps the program from being changed or replaced until it has started; Windows
// starts it by its path. No handle is inherited, and the window is shown as the program asks.
ExitCode run_program_file_and_wait(const ProgramFile& program, const std::vector<std::string>& args,
                                   const Folder* program_folder) {
  if (program.handle() < 0) return std::unexpected(SpawnError::failed);
  std::filesystem::path folder;
  if (program_folder != nullptr) {
    if (!*program_folder) return std::unexpected(SpawnError::failed);
    folder = program.path().parent_path();
  } else {
    std::wstring system(MAX_PATH, L'\0');
    const UINT n = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (n == 0 || n >= system.size()) return std::unexpected(SpawnError::failed);
    system.resize(n);
    folder = system;
  }
  const SystemEnvironment environment;
  if (environment.get() == nullptr) return std::unexpected(SpawnError::failed);
  std::wstring line;
  append_quoted(line, program.path().native());
  for (const auto& a : args) {
    const auto units = win::wide(a);
    if (!units) return std::unexpected(SpawnError::failed);
    line += L' ';
    append_quoted(line, *units);
  }
  // The program opens its working folder without delete sharing: for the run the held folder
  // keeps no right to remove it.
  struct Lent {
    const Folder* folder;
    ~Lent() {
      if (folder != nullptr) win::take_back_held_folder(*folder);
    }
  } lent{nullptr};
  if (program_folder != nullptr) {
    if (!win::lend_held_folder(*program_folder)) return std::unexpected(SpawnError::failed);
    lent.folder = program_folder;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.path().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        environment.get(), folder.c_str(), &startup, &info)) {
    return std::unexpected(SpawnError::failed);
  }
  ::CloseHandle(info.hThread);
  const win::Handle process(info.hProcess);
  return wait_for(process.get());
}

}  // namespace orvane::platform
