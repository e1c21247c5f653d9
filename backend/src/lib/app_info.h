#pragma once
// What the page learns about the application it runs in.

#include <optional>
#include <string>

namespace orvane::lib {

inline constexpr const char* kAppName = "Orvane Hub Staging";

struct AppInfo {
  std::string name;
  std::string version;
  std::string os;
  std::string arch;
  bool debug = false;
  // The engine's downloads folder as UTF-8 (invalid bytes replaced); nothing when unresolvable.
  std::optional<std::string> download_dir;

  // Compact JSON, members in record order; `downloadDir` is always present (null when nothing).
  std::string to_json() const;
};

// Never fails; creates nothing on disk.
AppInfo app_info_body();

}  // namespace orvane::lib
