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

bool show_in_file_manager(const std::filesystem::path& target) {
  if (const auto stand_in = test_hooks::stand_in_file_manager(target)) return *stand_in;
  // The command line goes to the system as it stands: explorer reads "/select," and the quoted
  // path itself, so no further quoting may be added.
  std::wstring command_line = win::explorer_command_line(target);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  // Not waited for.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

}  // namespace orvane::platform
