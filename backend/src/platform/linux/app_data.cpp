#include "platform/app_data.h"

#include <cstdlib>
#include <string_view>

namespace orvane::platform {

namespace {
// A relative or empty value is ignored, as the XDG base-directory rules ask.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}
}  // namespace

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto data_home = absolute_env("XDG_DATA_HOME")) return data_home;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace orvane::platform
