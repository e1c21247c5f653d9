#pragma once
// A Windows known folder by its id.

#include <filesystem>
#include <optional>

#include "platform/windows/win32.h"

#include <shlobj.h>

namespace orvane::platform::win {

// The folder as the system names it, with default flags; nothing when the system cannot name it.
inline std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && raw != nullptr && raw[0] != L'\0') out = std::filesystem::path(raw);
  ::CoTaskMemFree(raw);  // released on failure too
  return out;
}

}  // namespace orvane::platform::win
