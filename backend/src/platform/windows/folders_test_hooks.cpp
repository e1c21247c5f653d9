/*
 * Reads the test root from the environment anew on each call.
 */
#include "platform/system_folder.h"

#include <cstdlib>

namespace orvane::platform {

std::optional<std::filesystem::path> env_test_root() {
  const wchar_t* value = ::_wgetenv(L"ORVANE_TEST_ROOT");
  if (value == nullptr || *value == L'\0') return std::nullopt;
  std::filesystem::path folder(value);
  // Also refuses `C:tmp` and `\tmp`, which hang on the current folder or drive.
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace orvane::platform
