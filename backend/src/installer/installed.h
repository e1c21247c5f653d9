#pragma once
// "installed.json": the bundles the engine placed itself, and the installed list built from it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/catalog.h"
#include "installer/common.h"
#include "installer/error.h"
#include "installer/installed_product.h"

namespace orvane::installer {

struct Record {
  std::string version;
  std::uint64_t installed_at = 0;
  friend bool operator==(const Record&, const Record&) = default;
};

using InstalledMap = std::map<std::string, Record>;

inline constexpr std::size_t kMaxInstalledFileBytes = 65'536;

// Never fails: a missing, oversized, malformed or foreign file reads as empty.
InstalledMap load_installed(const std::filesystem::path& data_dir);
// The same reading rules applied to the file's text.
InstalledMap read_installed_text(std::string_view text);
// Nothing but the written form's text; exposed for tests of the exact layout.
std::string serialize_installed(const InstalledMap& map);
Status save_installed(const std::filesystem::path& data_dir, const InstalledMap& map);
Status record_install(const std::filesystem::path& data_dir, const std::string& product_id, const Record& record);
Status record_removal(const std::filesystem::path& data_dir, const std::string& product_id);

std::vector<InstalledProduct> installed_products(const StoragePaths& paths);
std::optional<InstalledProduct> installed_product(const KnownProduct& product, const InstalledMap& map);

// Compact JSON of one element of the installed list, and of the whole list.
std::string serialize_installed_product(const InstalledProduct& product);
std::string serialize_installed_products(const std::vector<InstalledProduct>& list);

}  // namespace orvane::installer
