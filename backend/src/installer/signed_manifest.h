#pragma once
// The signed package manifest: "VP1.<key id>.<payload>.<signature>".

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/error.h"

namespace orvane::installer {

struct PackageInfo {
  std::string sha256;
  std::uint64_t size = 0;
};

struct InstallInfo {
  std::string root;
};

struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};

struct Manifest {
  std::uint32_t v = 0;
  std::string typ;
  std::string product;
  std::string version;
  std::string platform;
  std::string format;
  PackageInfo package;
  InstallInfo install;
  std::vector<FileEntry> files;
  std::uint64_t issued_at = 0;

  // Reads the decoded JSON payload: each record as an object with exactly its keys or as an
  // array of its values in declared order; unsigned integers only. Any breach: manifest_payload.
  static Result<Manifest> deserialize(std::string_view json);
};

struct ManifestKey {
  std::string_view id;
  std::array<std::uint8_t, 32> key;
};

// The trusted signing keys compiled into this build.
std::span<const ManifestKey> builtin_manifest_keys() noexcept;

inline constexpr std::size_t kMaxManifestBytes = 1'048'576;

// `text` is already trimmed of white space by the caller.
Result<Manifest> verify_manifest(std::string_view text, std::span<const ManifestKey> keys, std::string_view platform);
Status check_manifest(const Manifest& manifest, std::string_view platform);
// The rules of the manifest's `files`, whose paths all begin with `root` and '/': count, entry
// paths, digests, no two paths that differ only in case, total size.
Status check_manifest_files(const std::vector<FileEntry>& files, std::string_view root);
const ManifestKey* find_manifest_key(std::span<const ManifestKey> keys, std::string_view id) noexcept;
bool is_base64url(std::string_view text) noexcept;
// Strict Base64url (RFC 4648 section 5): no padding, no single leftover character, zero leftover
// bits. Nothing when the text does not decode.
std::optional<std::string> decode_base64url(std::string_view text);

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

std::optional<Version> parse_version(std::string_view text) noexcept;

}  // namespace orvane::installer
