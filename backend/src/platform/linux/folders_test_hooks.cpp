/*
 * Reads an optional root folder from the environment; an unset, empty or relative value counts as
 * no root.
 */
#include "platform/system_folder.h"

#include <cstdlib>

namespace orvane::platform {

std::optional<std::filesystem::path> env_test_root() {
  const char* value = std::getenv("ORVANE_TEST_ROOT");
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path folder(value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace orvane::platform
