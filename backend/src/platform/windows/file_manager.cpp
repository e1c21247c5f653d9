#include "platform/file_manager.h"

#include "platform/fs.h"
#include "platform/test_hooks.h"
#include "platform/windows/explorer.h"
#include "platform/windows/win32.h"

namespace orvane::platform {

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
  if (const auto stand_in = test_hooks::stand_in_file_manager(target)) return *stand_in;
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

}  // namespace orvane::platform
