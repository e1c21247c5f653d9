#pragma once
// The page's files, Brotli-compressed in the executable, behind perfect-hash maps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

enum class HashDirective : std::uint8_t { script, style };

struct PolicyHash {
  HashDirective directive;
  std::string_view source;  // e.g. "'sha256-...'"
};

struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
  std::size_t plain_size;
};

struct PageHashes {
  std::string_view path;
  std::span<const PolicyHash> hashes;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// The keyed hash shared by the build tool and the lookup: one pass over the key gives the
// bucket and the two slot factors.
struct PhfHash {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};
PhfHash phf_hash(std::uint64_t key, std::string_view text) noexcept;
inline std::size_t phf_slot(const PhfHash& h, Displacement d, std::size_t n) noexcept {
  return static_cast<std::size_t>((std::uint64_t{h.f2} + std::uint64_t{h.f1} * d.d1 + d.d2) % n);
}

// Hash-and-displace map: the hash picks a bucket, the bucket's displacement picks the one slot
// that can hold the key, and the stored path must equal the key byte for byte.
template <class Entry>
struct PhfMap {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> slots;

  const Entry* find(std::string_view path) const noexcept {
    if (slots.empty() || displacements.empty()) return nullptr;
    const PhfHash h = phf_hash(key, path);
    const Entry& entry = slots[phf_slot(h, displacements[h.g % displacements.size()], slots.size())];
    return entry.path == path ? &entry : nullptr;
  }
};

struct AssetTable {
  PhfMap<AssetEntry> assets;
  std::span<const PolicyHash> global_hashes;
  PhfMap<PageHashes> page_hashes;

  // The file's bytes, decompressed anew on each call; nothing when no entry has that path
  // (or its stream does not decompress to its recorded size).
  std::optional<std::string> get(std::string_view path) const;
  std::vector<PolicyHash> policy_hashes(std::string_view page_path) const;
  std::vector<std::string_view> paths() const;  // slot order
};

// Content type by the file's extension.
std::string_view content_type_for(std::string_view path);

struct ServedAsset {
  std::string path;  // the table path that answered
  std::string body;
  std::string_view content_type;
  bool html = false;
};

// A request path to a file: trailing "/" dropped, percent-escapes decoded, then the path,
// path + ".html", path + "/index.html" and "/index.html" in turn.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace orvane::shell
