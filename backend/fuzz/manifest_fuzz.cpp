// First byte picks what the rest is:
//   0: a whole manifest text, verified as it stands;
//   1: a payload, encoded and signed with a fuzz key so the payload readers and content checks run;
//   2: Base64url text, which must decode to bytes that encode back to the same text.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installer/signed_manifest.h"

namespace {

using orvane::installer::ManifestKey;

struct FuzzKey {
  std::array<std::uint8_t, 64> secret{};
  ManifestKey entry{"pub-qtm-1", {}};
  FuzzKey() {
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(entry.key.data(), secret.data(), seed.data());
  }
};

const FuzzKey& fuzz_key() {
  static const FuzzKey key;
  return key;
}

std::string encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.pop_back();
  return out;
}

std::string sign(std::string_view payload) {
  std::string text = "VP1.pub-qtm-1." + encode(payload);
  std::array<unsigned char, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       fuzz_key().secret.data());
  text += '.';
  text += encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::installer;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::span<const ManifestKey> keys(&fuzz_key().entry, 1);

  switch (data[0] % 3) {
    case 0:
      (void)verify_manifest(input, keys, "windows");
      (void)verify_manifest(input, builtin_manifest_keys(), "windows");
      break;
    case 1: {
      const auto text = sign(input);
      const auto result = verify_manifest(text, keys, "windows");
      const auto read = Manifest::deserialize(input);
      if (result) {
        // An accepted manifest passes its own checks again and holds what they promise.
        if (!read || !check_manifest(*result, "windows")) std::abort();
        if (result->files.empty() || result->files.size() > 2000 || !parse_version(result->version)) std::abort();
      } else if (!read && !input.empty() && text.size() <= kMaxManifestBytes &&
                 result.error() != InstallerError::manifest_payload) {
        std::abort();  // a signed payload that does not read must be reported as such
      }
      break;
    }
    default: {
      const auto decoded = decode_base64url(input);
      if (decoded && encode(*decoded) != input) std::abort();  // a text decodes in at most one way
      if (!decoded && is_base64url(input) && input.size() % 4 != 1) {
        // Only non-zero leftover bits may refuse a text of the alphabet.
        const auto trimmed = decode_base64url(input.substr(0, input.size() - input.size() % 4));
        if (!trimmed) std::abort();
      }
      break;
    }
  }
  return 0;
}
