/*
 * Derives an Ed25519 key pair from a hex seed and signs manifests with it as dotted "VP1" text.
 * The constructor starts libsodium and fills the keys; the other methods only read them.
 */
#include "support/development_signer.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "support/manifest_signer.h"

namespace orvane::test {

namespace {

// Not a secret: the development server's published signing seed; release builds trust another key.
constexpr std::string_view kDevelopmentSeedHex = "07590100736735afac9623486c09189949ba53b0a68ca49608a2e18a463e49da";
constexpr std::string_view kDevelopmentKeyId = "pub-qtm-1";

std::array<std::uint8_t, 32> seed_from_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> seed{};
  std::size_t written = 0;
  // With no characters to ignore and no end pointer, sodium_hex2bin fails on any character that is
  // not a hex digit. 64 digits must yield exactly 32 bytes.
  if (hex.size() != 64 ||
      sodium_hex2bin(seed.data(), seed.size(), hex.data(), hex.size(), nullptr, &written, nullptr) != 0 ||
      written != seed.size()) {
    throw std::runtime_error("the development signing seed must be 64 hex digits");
  }
  return seed;
}

}  // namespace

DevelopmentSigner::DevelopmentSigner() : key_id_(kDevelopmentKeyId) {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  const char* env = std::getenv("ORVANE_DEV_SIGNING_SEED");
  // An empty variable counts as unset, but a malformed one throws instead of falling back to the
  // default.
  const auto seed = seed_from_hex(env != nullptr && *env != '\0' ? std::string_view(env) : kDevelopmentSeedHex);
  crypto_sign_seed_keypair(public_key_.data(), secret_.data(), seed.data());
}

bool DevelopmentSigner::matches_builtin_key() const {
  const auto keys = installer::builtin_manifest_keys();
  // Id and key must match in the same entry; a known id with another key is not enough.
  return std::any_of(keys.begin(), keys.end(),
                     [&](const installer::ManifestKey& k) { return k.id == key_id_ && k.key == public_key_; });
}

std::string DevelopmentSigner::sign(const installer::Manifest& manifest) const {
  // The signature covers the prefix, the key id and the encoded payload, not the bare JSON.
  const std::string signed_part = "VP1." + key_id_ + "." + base64url(manifest_json(manifest));
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()),
                       signed_part.size(), secret_.data());
  return signed_part + "." + base64url(signature);
}

}  // namespace orvane::test
