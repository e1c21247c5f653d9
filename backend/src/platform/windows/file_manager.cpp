#include "platform/file_manager.h"

#include <mutex>

#include "platform/fs.h"
#include "platform/windows/explorer.h"
#include "platform/windows/win32.h"

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<bool(const std::filesystem::path&)> g_override;
}  // namespace

std::wstring win::explorer_command_line(const std::filesystem::path& target) {
  const auto text = wide(path_text_lossy(target));
  return L"explorer.exe /select,\"" + text.value_or(std::wstring()) + L"\"";
}

std::optional<std::filesystem::path> win::explorer_program() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = ::GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n == 0) return std::nullopt;
    if (n < folder.size()) {
      folder.resize(n);
      break;
    }
    folder.resize(n);
  }
  return std::filesystem::path(folder) / L"explorer.exe";
}

bool show_in_file_manager(const std::filesystem::path& target) {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return g_override(target);
  }
  // The command line goes to the system as it stands: explorer reads "/select," and the quoted
  // path itself, so no further quoting may be added.
  // The program by its full path, so no "explorer.exe" placed in the current or another folder
  // of the search path is started instead.
  const auto program = win::explorer_program();
  if (!program) return false;
  std::wstring command_line = win::explorer_command_line(target);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  // Not waited for.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

void set_file_manager_for_test(std::function<bool(const std::filesystem::path&)> opener) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(opener);
}

}  // namespace orvane::platform
