// Verifies a manifest of the largest allowed file list and compares it with the bare work any
// verifier must do: one Ed25519 check and one JSON parse of the same payload.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "installer/signed_manifest.h"
#include "support/manifest_signer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of several rounds, in milliseconds per call.
template <class F>
double time_per_call(int calls, F&& body) {
  // Any real measurement is below this start value, so the first round sets it. Keeping the lowest
  // of seven rounds drops those slowed by other load.
  double best = 1e300;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) body();
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    best = std::min(best, took.count() / calls);
  }
  return best;
}

}  // namespace

int main() {
  using namespace orvane::installer;
  const orvane::test::ManifestSigner signer;
  auto manifest = orvane::test::sample_manifest(2000);
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    manifest.files[i].path = "Brivel.vst3/Contents/x86_64-win/Resources/Presets/Factory/preset-" + std::to_string(i) + ".vstpreset";
    manifest.files[i].size = 1000 + i;
  }
  const std::string text = signer.sign(manifest);
  // The text ends in payload, dot, signature, and the signature covers everything before the last
  // dot. For "a.b.c", signed_part is "a.b", the payload is decoded from "b" and the signature from
  // "c".
  const auto last_dot = text.rfind('.');
  const std::string signed_part = text.substr(0, last_dot);
  const auto payload = decode_base64url(signed_part.substr(signed_part.rfind('.') + 1));
  const auto signature = decode_base64url(text.substr(last_dot + 1));
  // Checked once before timing, because both timed bodies dereference these results without a test
  // of their own.
  if (!payload || !signature || !verify_manifest(text, signer.keys(), "windows")) {
    std::fprintf(stderr, "benchmark manifest does not verify\n");
    return 1;
  }

  constexpr int kCalls = 40;
  // Both bodies add to this and the exit code depends on it, so the optimizer cannot drop the
  // measured work as unused.
  std::size_t sink = 0;
  const double verify_ms = time_per_call(kCalls, [&] {
    auto result = verify_manifest(text, signer.keys(), "windows");
    sink += result->files.size();
  });
  const double baseline_ms = time_per_call(kCalls, [&] {
    // The signature is checked over the encoded text, not the decoded payload, so signed_part must
    // keep its dots and base64url form.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    signer.public_key().data()) != 0) {
      std::abort();
    }
    sink += nlohmann::json::parse(*payload).size();
  });

  std::printf("manifest_bytes: %zu\n", text.size());
  std::printf("files: %zu\n", manifest.files.size());
  std::printf("verify_ms: %.3f\n", verify_ms);
  std::printf("baseline_ms: %.3f\n", baseline_ms);
  std::printf("ratio: %.2f\n", verify_ms / baseline_ms);
  return sink == 0 ? 1 : 0;
}
