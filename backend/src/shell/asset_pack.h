#pragma once
// Build-time packing of the page's files into an asset table (used by tools/pack_assets and
// by tests, which pack in memory and read the result back through the same lookup).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace orvane::shell {

struct SourceFile {
  std::string path;  // "/index.html", "/assets/x.js"
  std::string bytes;
};

// "'sha256-<standard Base64 of the digest>'".
std::string sha256_source(std::string_view bytes);

// A perfect-hash layout for `keys`: slot_of_key[i] is the slot of keys[i].
struct PhfLayout {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of_key;
};
std::expected<PhfLayout, std::string> build_phf(const std::vector<std::string>& keys);

// Owns everything an AssetTable view points at.
class PackedTable {
 public:
  struct Asset {
    std::string path;
    std::vector<std::uint8_t> brotli;
    std::size_t plain_size = 0;
  };
  struct Page {
    std::string path;
    std::vector<std::pair<HashDirective, std::string>> hashes;
  };

  PhfLayout asset_layout;
  std::vector<Asset> assets;  // slot order
  std::vector<std::pair<HashDirective, std::string>> global_hashes;
  PhfLayout page_layout;
  std::vector<Page> pages;  // slot order

  // A view valid while this object lives and is not changed.
  AssetTable view();

 private:
  std::vector<AssetEntry> asset_entries_;
  std::vector<PolicyHash> global_views_;
  std::vector<std::vector<PolicyHash>> page_hash_views_;
  std::vector<PageHashes> page_entries_;
};

// Compresses every file (Brotli, window 22 bits), adds the hash of each script the HTML pages
// load by "src" to the global hashes and the hashes of a page's inline scripts to that page.
std::expected<PackedTable, std::string> pack_assets(std::vector<SourceFile> files, int quality = 11);

// C++ source that defines `const orvane::shell::AssetTable& orvane::shell::<function_name>()`.
std::string emit_cpp(const PackedTable& table, std::string_view function_name);
// C++ source that defines `std::span<const std::uint8_t> orvane::shell::<function_name>()`.
std::string emit_blob_cpp(std::string_view bytes, std::string_view function_name);

}  // namespace orvane::shell
