#pragma once
// Signs manifests for tests with a deterministic Ed25519 key.
//
//   test::ManifestSigner signer;                       // key id "pub-qtm-1", fixed seed
//   auto manifest = test::sample_manifest(3);           // valid Brivel manifest, 3 files
//   manifest.version = "2.0.0";
//   std::string text = signer.sign(manifest);           // "VP1.pub-qtm-1.<payload>.<sig>"
//   verify_manifest(text, signer.keys(), "windows");    // passes
//
// Tampering: sign_json() signs any payload text (duplicate keys, arrays, bad numbers),
// sign_raw() signs any key id / encoded payload, signature() gives raw bytes to alter and
// assemble() joins a signed part with any signature bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "installer/signed_manifest.h"

namespace orvane::test {

// Base64url without padding.
std::string base64url(std::span<const std::uint8_t> bytes);
std::string base64url(std::string_view bytes);

// A manifest that verify_manifest accepts for "windows": product "brivel", version "1.0.0",
// format "vst3", files "Brivel.vst3/Contents/file-N.bin" of 16 bytes each (fake hashes).
installer::Manifest sample_manifest(std::size_t file_count = 1);

// Payload JSON in object form, keys in declared order, no white space.
std::string manifest_json(const installer::Manifest& manifest);

class ManifestSigner {
 public:
  explicit ManifestSigner(std::string key_id = "pub-qtm-1", std::uint8_t seed_byte = 7);
  ManifestSigner(const ManifestSigner&) = delete;
  ManifestSigner& operator=(const ManifestSigner&) = delete;

  // A key table holding this signer's one key; valid while the signer lives.
  std::span<const installer::ManifestKey> keys() const noexcept { return {&entry_, 1}; }
  const std::array<std::uint8_t, 32>& public_key() const noexcept { return entry_.key; }
  // The 32-byte seed of the key pair, for tests that build crafted signatures.
  const std::array<std::uint8_t, 32>& seed() const noexcept { return seed_; }

  std::string sign(const installer::Manifest& manifest) const;
  // Encodes the payload text as given and signs it under this signer's key id.
  std::string sign_json(std::string_view payload_json) const;
  // Signs "VP1.<key_id>.<payload_b64>" exactly as given and appends the encoded signature.
  std::string sign_raw(std::string_view key_id, std::string_view payload_b64) const;
  std::array<std::uint8_t, 64> signature(std::string_view signed_part) const;
  static std::string assemble(std::string_view signed_part, std::span<const std::uint8_t> signature);

 private:
  std::string key_id_;
  std::array<std::uint8_t, 32> seed_{};
  std::array<std::uint8_t, 64> secret_{};
  installer::ManifestKey entry_{};
};

}  // namespace orvane::test
