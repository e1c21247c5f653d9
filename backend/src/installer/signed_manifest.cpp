// Placeholder until the manifest verifier lands.
#include "installer/signed_manifest.h"

namespace orvane::installer {

std::span<const ManifestKey> builtin_manifest_keys() noexcept { return {}; }

Result<Manifest> verify_manifest(std::string_view, std::span<const ManifestKey>, std::string_view) {
  return fail(InstallerError::manifest_format);
}

Status check_manifest(const Manifest&, std::string_view) { return fail(InstallerError::manifest_payload); }

const ManifestKey* find_manifest_key(std::span<const ManifestKey> keys, std::string_view id) noexcept {
  for (const auto& key : keys) {
    if (key.id == id) return &key;
  }
  return nullptr;
}

bool is_base64url(std::string_view) noexcept { return false; }

std::optional<Version> parse_version(std::string_view) noexcept { return std::nullopt; }

}  // namespace orvane::installer
