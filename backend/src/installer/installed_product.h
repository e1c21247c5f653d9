#pragma once
// One element of the installed list.

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::installer {

struct InstalledProduct {
  std::string product_id;
  std::string version;
  std::string platform;
  std::uint64_t installed_at = 0;
  std::vector<std::string> locations;
};

}  // namespace orvane::installer
