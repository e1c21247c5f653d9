#include "shell/webview2/single_instance.h"

#include "platform/windows/win32.h"

namespace orvane::shell {

bool hand_over_to_running_copy(const std::string& app_id, const std::string& window_title) {
  const auto name = platform::win::wide("Local\\" + app_id);
  if (!name) return false;
  // Not closed: the mutex is this copy's for as long as it runs.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name->c_str());
  if (mutex == nullptr || ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  ::CloseHandle(mutex);
  if (const auto title = platform::win::wide(window_title)) {
    if (HWND window = ::FindWindowW(nullptr, title->c_str())) {
      if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
      ::SetForegroundWindow(window);
    }
  }
  return true;
}

}  // namespace orvane::shell
