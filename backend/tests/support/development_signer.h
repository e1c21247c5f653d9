#pragma once
// Signs manifests with the development key, whose public half is the default built-in manifest
// key. A spawned helper trusts only the built-in table, so tests that run the real executable
// sign with this; they skip when the build was configured with another key.
//
//   test::DevelopmentSigner signer;
//   if (!signer.matches_builtin_key()) GTEST_SKIP() << "the build trusts another manifest key";
//   std::string text = signer.sign(manifest);

#include <array>
#include <cstdint>
#include <string>

#include "installer/signed_manifest.h"

namespace orvane::test {

class DevelopmentSigner {
 public:
  // The development server's seed, or ORVANE_DEV_SIGNING_SEED when set (as the server reads it).
  DevelopmentSigner();

  bool matches_builtin_key() const;
  std::string sign(const installer::Manifest& manifest) const;

 private:
  std::string key_id_;
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_{};
};

}  // namespace orvane::test
