/*
 * Checks which signed manifest texts are accepted and which error each refused one gets. A text
 * has four parts joined by dots: a prefix, a key id, a base64url payload and a base64url signature
 * over the first three. Helpers build a sample manifest, spoil it in one or two ways and sign it
 * with a shared test key; verify_manifest judges the text and expect_outcome compares the result.
 * Rows with two faults fix the order of the checks, so reordering the verifier shows up here. The
 * closing tests cover base64url decoding, key lookup and version parsing on their own.
 */
#include "installer/signed_manifest.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <optional>

#include "installer/text.h"
#include "support/manifest_signer.h"

namespace orvane::installer {
namespace {

using test::ManifestSigner;
using test::sample_manifest;

// One signer, built on first use, serves the whole file, so texts, signatures and key tables made
// in different places belong to the same key pair.
const ManifestSigner& signer() {
  static const ManifestSigner instance;
  return instance;
}

using Key = std::array<std::uint8_t, 32>;
using Sig = std::array<std::uint8_t, 64>;

std::string payload_b64(const Manifest& m) { return test::base64url(test::manifest_json(m)); }
// The signature covers this text as it stands, prefix and key id included, and not the decoded
// JSON. Changing any of the three parts therefore breaks it.
std::string signed_part_of(const Manifest& m) { return "VP1.pub-qtm-1." + payload_b64(m); }

// The little-endian group order L.
constexpr std::array<std::uint8_t, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The neutral point (0, 1): small order, but a valid encoding.
constexpr Key kIdentity = {1};

// S + L still satisfies the verification equation; only the scalar range check refuses it.
Sig add_order_to_s(Sig sig) {
  // S is the second half of the signature, lowest byte first, so the carry moves upwards. A byte
  // 0x20 plus 0xed gives 0x10d: 0x0d is stored and 1 carried. S and L are both below 2^253, so the
  // sum fits in 32 bytes and the last carry is 0.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + kOrder[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return sig;
}

// Builds (R, S) with S = r + h·a for a chosen nonce point R = [r]B, which meets the cofactorless
// equation [S]B = R + [h]A. With r = 0, R is the neutral point: a signature only the small-order
// test refuses.
Sig crafted_signature(std::string_view signed_part, std::uint8_t r_scalar) {
  std::array<std::uint8_t, 64> expanded{};
  // Ed25519 derives its secret scalar from the first half of the seed's SHA-512 hash. The three
  // lines that follow clamp it: the low three bits and the top bit are cleared, and bit 254 is
  // set.
  crypto_hash_sha512(expanded.data(), signer().seed().data(), signer().seed().size());
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  std::array<std::uint8_t, 64> wide{};
  // The reduction takes 64 bytes, so the 32-byte scalar goes into the low half and the high half
  // stays zero, which leaves its value unchanged.
  std::copy_n(expanded.begin(), 32, wide.begin());
  std::array<std::uint8_t, 32> a{};
  crypto_core_ed25519_scalar_reduce(a.data(), wide.data());

  std::array<std::uint8_t, 32> r{};
  r[0] = r_scalar;
  Sig sig{};
  // libsodium reports failure for a zero scalar, so the neutral point's encoding is written by
  // hand.
  if (r_scalar == 0) {
    std::copy(kIdentity.begin(), kIdentity.end(), sig.begin());
  } else if (crypto_scalarmult_ed25519_base_noclamp(sig.data(), r.data()) != 0) {
    ADD_FAILURE() << "nonce point";
  }

  // h is the SHA-512 hash of R, the public key and the message, in that order. R must already be
  // in `sig`, and another order would give a signature that no longer meets the equation.
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, sig.data(), 32);
  crypto_hash_sha512_update(&state, signer().public_key().data(), 32);
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
  std::array<std::uint8_t, 64> digest{};
  crypto_hash_sha512_final(&state, digest.data());
  std::array<std::uint8_t, 32> h{}, ha{};
  crypto_core_ed25519_scalar_reduce(h.data(), digest.data());
  crypto_core_ed25519_scalar_mul(ha.data(), h.data(), a.data());
  // The sum is reduced modulo L, so S passes the range check. With r = 0 it is simply h·a, and a
  // refusal can then come only from the test on R.
  crypto_core_ed25519_scalar_add(sig.data() + 32, r.data(), ha.data());
  return sig;
}

// What a row expects. `detail` is compared too, so a row that leaves it empty also demands an
// error without detail.
struct Outcome {
  std::optional<InstallerError::Code> code;  // nothing: accepted
  std::string_view detail = {};
};
constexpr Outcome kOk{};

// An ASSERT here leaves only this function, so the calling loop goes on with its next row; `name`
// tells which row failed.
void expect_outcome(const Result<Manifest>& result, const Outcome& expected, std::string_view name) {
  if (!expected.code) {
    EXPECT_TRUE(result.has_value()) << name << ": " << (result ? "" : result.error().text());
    return;
  }
  ASSERT_FALSE(result.has_value()) << name;
  // The code is compared through its text and the detail separately, so a mismatch in either is
  // reported by itself.
  EXPECT_EQ(result.error().text(), InstallerError::code_text(*expected.code)) << name;
  EXPECT_EQ(result.error().detail(), expected.detail) << name;
}

// A manifest text with everything valid except what `mutate` changes in the record.
std::function<std::string()> with(std::function<void(Manifest&)> mutate) {
  // The change is captured by value because the row calls the function long after with() has
  // returned.
  return [mutate] {
    // Two files let a row spoil the second or make both clash. The rows on total size count on the
    // second file having 16 bytes: 1'073'741'824 - 16 in the first then reaches exactly 1 GiB.
    auto m = sample_manifest(2);
    mutate(m);
    return signer().sign(m);
  };
}
std::function<std::string()> json(std::string payload) {
  // Signs the payload as given, so text that is not a manifest, or not even JSON, still passes the
  // signature check and reaches the reading rules.
  return [payload] { return signer().sign_json(payload); };
}

// A manifest text of exactly `size` bytes, padded with white space inside the payload.
std::string manifest_of_size(std::size_t size) {
  // The parts around the payload take 14 bytes of prefix and key id, one dot and 86 signature
  // characters, 101 in all.
  const std::size_t fixed = std::string_view("VP1.pub-qtm-1.").size() + 1 + 86;
  const std::size_t encoded = size - fixed;
  // Turns encoded characters back into raw bytes. For 1'048'576 the payload has 1'048'475
  // characters: 262'118 groups of four and 3 left over, so 786'354 + 2 = 786'356 bytes. A byte
  // more gives 262'119 full groups and 786'357 bytes.
  const std::size_t raw = encoded / 4 * 3 + (encoded % 4 == 0 ? 0 : encoded % 4 - 1);
  std::string payload = test::manifest_json(sample_manifest(1));
  // JSON allows white space after the value, so the padding alters the size and nothing else.
  // `raw` must not be smaller than the payload, or the unsigned subtraction wraps.
  payload.append(raw - payload.size(), ' ');
  return signer().sign_json(payload);
}

// Callers must compute `sig` over the same two-file sample, or the row would fail for a wrong
// message instead of the property it is about.
std::string valid_with_signature(const Sig& sig) {
  const auto m = sample_manifest(2);
  return ManifestSigner::assemble(signed_part_of(m), sig);
}

// Rows follow the order of the checks. A row with two faults expects the error of the earlier one:
// an unknown key id with an undecodable signature must report the key.
TEST(VerifyManifest, EveryCheckInOrder) {
  using E = InstallerError;
  const auto base = [] { return sample_manifest(2); };
  // A real signature over the payload "e30", which encodes an empty object. Rows about the outer
  // form borrow it, so the signature part is well formed and the fault in the other parts decides.
  const std::string good_sig = test::base64url(signer().signature("VP1.pub-qtm-1.e30"));
  // Its signature is 86 characters, 516 bits for 512 bits of data, so the last character has four
  // unused bits that must be zero. Replacing it with "B" sets one of them, which the row on
  // leftover bits expects to be refused.
  const std::string base_text = signer().sign(base());

  // `make` is a function, so each text is built only when its row runs and the texts of a megabyte
  // are not all held at once.
  struct Case {
    const char* name;
    std::function<std::string()> make;
    Outcome expected;
  } cases[] = {
      {"valid", [&] { return base_text; }, kOk},
      // 1. size, before anything else is looked at
      {"exactly 1 MiB", [] { return manifest_of_size(1'048'576); }, kOk},
      {"1 MiB and a byte", [] { return manifest_of_size(1'048'577); }, {E::too_large}},
      {"oversized garbage", [] { return std::string(1'048'577, '.'); }, {E::too_large}},
      // 2-8. outer form
      {"no dot", [] { return std::string("VP1"); }, {E::manifest_format}},
      {"two parts", [] { return std::string("VP1.abc"); }, {E::manifest_format}},
      {"three parts", [&] { return "VP1.pub-qtm-1." + good_sig; }, {E::manifest_format}},
      {"five parts", [&] { return "VP1.pub-qtm-1.e30.e30." + good_sig; }, {E::manifest_format}},
      {"lower-case prefix", [&] { return "vp1.pub-qtm-1.e30." + good_sig; }, {E::manifest_format}},
      {"empty key id", [&] { return "VP1..e30." + good_sig; }, {E::manifest_format}},
      {"key id of 33", [&] { return "VP1." + std::string(33, 'k') + ".e30." + good_sig; }, {E::manifest_format}},
      {"key id capital", [&] { return "VP1.Pub-qtm-1.e30." + good_sig; }, {E::manifest_format}},
      {"key id underscore", [&] { return "VP1.pub_qtm_1.e30." + good_sig; }, {E::manifest_format}},
      {"empty payload", [&] { return "VP1.pub-qtm-1.." + good_sig; }, {E::manifest_format}},
      {"payload padding", [&] { return "VP1.pub-qtm-1.e30=." + good_sig; }, {E::manifest_format}},
      {"payload plus sign", [&] { return "VP1.pub-qtm-1.e+0." + good_sig; }, {E::manifest_format}},
      {"empty signature", [] { return std::string("VP1.pub-qtm-1.e30."); }, {E::manifest_format}},
      {"signature padding", [&] { return base_text + "=="; }, {E::manifest_format}},
      {"signature slash", [&] { return base_text.substr(0, base_text.size() - 1) + "/"; }, {E::manifest_format}},
      // 9. key lookup comes before the signature is decoded
      {"unknown key id", [&] { return "VP1.pub-qtm-2.e30." + good_sig; }, {E::manifest_unknown_key}},
      {"unknown key, undecodable signature", [] { return std::string("VP1.other.e30.A"); }, {E::manifest_unknown_key}},
      // 10-11. signature bytes
      {"signature of 85", [&] { return base_text.substr(0, base_text.size() - 1); }, {E::manifest_format}},
      {"signature of 87", [&] { return base_text + "A"; }, {E::manifest_format}},
      {"signature leftover bits", [&] { return base_text.substr(0, base_text.size() - 1) + "B"; },
       {E::manifest_format}},
      // 13. strict Ed25519
      {"payload character flipped",
       [&] {
         auto text = base_text;
         // Index 14 is the first payload character, right after "VP1.pub-qtm-1.". Both
         // replacements are base64url characters, so the form stays valid and only the signature
         // can refuse the text.
         text[14] = text[14] == 'e' ? 'f' : 'e';
         return text;
       },
       {E::manifest_signature}},
      {"signed empty object", [] { return signer().sign_raw("pub-qtm-1", "e30"); }, {E::manifest_payload}},
      {"S plus L", [] { return valid_with_signature(add_order_to_s(signer().signature(signed_part_of(sample_manifest(2))))); },
       {E::manifest_signature}},
      {"crafted with ordinary nonce", [] { return valid_with_signature(crafted_signature(signed_part_of(sample_manifest(2)), 1)); },
       kOk},
      {"crafted with small-order R", [] { return valid_with_signature(crafted_signature(signed_part_of(sample_manifest(2)), 0)); },
       {E::manifest_signature}},
      {"zero signature", [] { return valid_with_signature(Sig{}); }, {E::manifest_signature}},
      // 14. the payload decodes only after the signature holds
      {"payload leftover bits, signed", [] { return signer().sign_raw("pub-qtm-1", "eyJ"); }, {E::manifest_format}},
      {"payload single leftover, signed", [] { return signer().sign_raw("pub-qtm-1", "eyJ9A"); }, {E::manifest_format}},
      {"payload leftover bits, unsigned",
       [&] { return ManifestSigner::assemble("VP1.pub-qtm-1.eyJ", signer().signature("VP1.pub-qtm-1.eyK")); },
       {E::manifest_signature}},
      // 15. reading rules (the full set is in PayloadReading)
      {"payload not JSON", json("not json"), {E::manifest_payload}},
      // 16. content: each pair shows which of two faults is tested first
      {"typ before v", with([](Manifest& m) { m.typ = "other"; m.v = 2; }), {E::manifest_payload}},
      {"v before product", with([](Manifest& m) { m.v = 2; m.product = "other"; }), {E::manifest_unsupported}},
      {"product before platform", with([](Manifest& m) { m.product = "Brivel"; m.platform = "macos"; }),
       {E::unknown_product}},
      {"platform before format", with([](Manifest& m) { m.platform = "macos"; m.format = "zip"; }),
       {E::wrong_platform}},
      {"format before version", with([](Manifest& m) { m.format = "VST3"; m.version = "1"; }),
       {E::unsupported_format}},
      {"installer for windows", with([](Manifest& m) { m.format = "installer"; }), kOk},
      {"bad version", with([](Manifest& m) { m.version = "1.0"; }), {E::manifest_payload}},
      {"package hash capital", with([](Manifest& m) { m.package.sha256 = std::string(64, 'A'); }),
       {E::manifest_payload}},
      {"package hash short", with([](Manifest& m) { m.package.sha256 = std::string(63, 'a'); }),
       {E::manifest_payload}},
      {"package size 0", with([](Manifest& m) { m.package.size = 0; }), {E::manifest_payload}},
      {"package 256 MiB", with([](Manifest& m) { m.package.size = 268'435'456; }), kOk},
      {"package 256 MiB and a byte, before root",
       with([](Manifest& m) { m.package.size = 268'435'457; m.install.root = "x"; }), {E::too_large}},
      {"root lower case", with([](Manifest& m) { m.install.root = "brivel.vst3"; }), {E::manifest_payload}},
      {"no files", with([](Manifest& m) { m.files.clear(); }), {E::manifest_payload}},
      {"2000 files", [] { return signer().sign(sample_manifest(2000)); }, kOk},
      {"2001 files", [] { return signer().sign(sample_manifest(2001)); }, {E::manifest_payload}},
      {"dot-dot path, before a bad hash",
       with([](Manifest& m) { m.files[1].path = "Brivel.vst3/../x"; m.files[1].sha256 = "x"; }),
       {E::archive_rejected, "dot component"}},
      {"path ending in slash", with([](Manifest& m) { m.files[0].path = "Brivel.vst3/a/"; }),
       {E::archive_rejected, "empty component"}},
      {"path of the root alone", with([](Manifest& m) { m.files[0].path = "Brivel.vst3"; }), {E::manifest_payload}},
      {"path in lower-case root", with([](Manifest& m) { m.files[0].path = "brivel.vst3/a"; }),
       {E::manifest_payload}},
      {"path in longer root", with([](Manifest& m) { m.files[0].path = "Brivel.vst3x/a"; }), {E::manifest_payload}},
      {"file hash capital", with([](Manifest& m) { m.files[1].sha256 = std::string(64, 'F'); }),
       {E::manifest_payload}},
      {"duplicate path", with([](Manifest& m) { m.files[1].path = m.files[0].path; }), {E::manifest_payload}},
      {"paths differing in case", with([](Manifest& m) { m.files[1].path = "Brivel.vst3/CONTENTS/FILE-0.BIN"; }),
       {E::manifest_payload}},
      {"1 GiB in total", with([](Manifest& m) { m.files[0].size = 1'073'741'824 - 16; }), kOk},
      {"1 GiB and a byte", with([](Manifest& m) { m.files[0].size = 1'073'741'824 - 15; }), {E::too_large}},
      {"sum beyond 64 bits, before a later bad path",
       [] {
         auto m = sample_manifest(3);
         // Twice 2^63 is 2^64, which wraps to 0 in 64 bits, so a plain sum would pass the limit.
         // The third file's bad path has an error of its own; expecting too_large shows that the
         // total is tested as the files are read, not after all paths.
         m.files[0].size = m.files[1].size = UINT64_C(1) << 63;
         m.files[2].path = "Brivel.vst3/..";
         return signer().sign(m);
       },
       {E::too_large}},
  };
  for (const auto& c : cases) {
    // The requested platform is "windows", so a row that sets another one in the manifest gets
    // wrong_platform.
    expect_outcome(verify_manifest(c.make(), signer().keys(), "windows"), c.expected, c.name);
  }
}

// Keeps the text mostly fixed and varies the key filed under its id. A key that is not a valid
// point counts as unknown; a valid point that does not fit the signature is a signature error.
TEST(VerifyManifest, KeyTableEntries) {
  using E = InstallerError;
  // Has the same key id as the shared signer but another key pair, so only the key bytes can tell
  // them apart.
  const ManifestSigner other("pub-qtm-1", 9);
  const auto text = signer().sign(sample_manifest(1));
  // An encoded key holds y with the lowest byte first, and the top bit of byte 31 is the sign of
  // x. key_at(1, 0x80) therefore means y = 1 with a negative x; x is 0 there and has no negative
  // form, so the key is refused.
  auto key_at = [](std::uint8_t first, std::uint8_t last) {
    Key key{};
    key.fill(0);
    key[0] = first;
    key[31] = last;
    return key;
  };
  // These bytes spell the field prime p = 2^255 - 19, lowest byte first. A valid y must be below
  // p, so this is the smallest value out of range.
  Key y_is_p{};
  y_is_p.fill(0xff);
  y_is_p[0] = 0xed;
  y_is_p[31] = 0x7f;

  struct Case {
    const char* name;
    Key key;
    std::string text;
    Outcome expected;
  } cases[] = {
      {"signed by another key", other.public_key(), text, {E::manifest_signature}},
      {"y without square root", key_at(2, 0), text, {E::manifest_unknown_key}},
      {"y not below p", y_is_p, text, {E::manifest_unknown_key}},
      {"x zero with sign bit", key_at(1, 0x80), text, {E::manifest_unknown_key}},
      {"valid point, wrong key", key_at(3, 0), text, {E::manifest_signature}},
      // A = R = neutral point with S = 0 meets the equation for any message.
      {"small-order public key",
       kIdentity,
       ManifestSigner::assemble(signed_part_of(sample_manifest(1)), Sig{1}),
       {E::manifest_signature}},
      // The key is tested only after the signature's form.
      {"bad key, short signature", key_at(2, 0), text.substr(0, text.size() - 3), {E::manifest_format}},
  };
  for (const auto& c : cases) {
    // The entry in front has a different id, so a lookup that ignored ids and took the first entry
    // would get the wrong key.
    const ManifestKey table[] = {{"other", other.public_key()}, {"pub-qtm-1", c.key}};
    expect_outcome(verify_manifest(c.text, table, "windows"), c.expected, c.name);
  }
}

// The manifest and the request name the same platform, so the platform check passes and the rule
// for formats decides. "installer" holds for windows and macos but not linux, and case counts.
TEST(VerifyManifest, RequestedPlatformDecidesFormats) {
  using E = InstallerError;
  struct Case {
    const char* platform;
    const char* format;
    Outcome expected;
  } cases[] = {
      {"windows", "installer", kOk}, {"macos", "installer", kOk},          {"linux", "installer", {E::unsupported_format}},
      {"linux", "vst3", kOk},        {"windows", "Installer", {E::unsupported_format}}, {"windows", "", {E::unsupported_format}},
  };
  for (const auto& c : cases) {
    auto m = sample_manifest(1);
    m.platform = c.platform;
    m.format = c.format;
    expect_outcome(verify_manifest(signer().sign(m), signer().keys(), c.platform), c.expected,
                   std::string(c.platform) + "/" + c.format);
  }
}

TEST(VerifyManifest, ResultCarriesThePayload) {
  auto m = sample_manifest(3);
  m.version = "2.10.3";
  // A file of 0 bytes is allowed, unlike a package of size 0, which another test expects to be
  // refused.
  m.files[2] = {"Brivel.vst3/Contents/Resources/moduleinfo.json", 0, std::string(64, 'c')};
  // The largest 64-bit value shows that the number is not read through a double or a signed type,
  // either of which would change it.
  m.issued_at = UINT64_MAX;
  const auto result = verify_manifest(signer().sign(m), signer().keys(), "windows");
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->version, "2.10.3");
  EXPECT_EQ(result->package.size, 4096u);
  ASSERT_EQ(result->files.size(), 3u);
  EXPECT_EQ(result->files[2].path, m.files[2].path);
  EXPECT_EQ(result->files[2].size, 0u);
  EXPECT_EQ(result->issued_at, UINT64_MAX);
}

TEST(VerifyManifest, CallersTrimWhiteSpaceWithoutChangingSignedBytes) {
  const auto text = signer().sign(sample_manifest(1));
  // U+3000 is a space outside ASCII, so trimming must know more than blanks, tabs and line ends.
  const std::string padded = " \t\r\n" + text + "\n\u3000";
  EXPECT_TRUE(verify_manifest(trim_white_space(padded), signer().keys(), "windows"));
  // verify_manifest does not trim by itself: the leading blank makes the first part something
  // other than "VP1", so callers have to trim first.
  EXPECT_EQ(verify_manifest(padded, signer().keys(), "windows").error(), InstallerError::manifest_format);
}

TEST(VerifyManifest, BuiltinKeyTable) {
  const auto keys = builtin_manifest_keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].id, "pub-qtm-1");
  std::string hex;
  for (auto b : keys[0].key) {
    // The high four bits come first, so a byte 0x3f becomes "3f". The digits are lower case, and
    // the build's ORVANE_MANIFEST_PUBLIC_KEY must be written the same way to match.
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  EXPECT_EQ(hex, ORVANE_MANIFEST_PUBLIC_KEY);
  // Our test key is not trusted by the build.
  EXPECT_EQ(verify_manifest(signer().sign(sample_manifest(1)), keys, "windows").error(), InstallerError::manifest_signature);
}

// Reading rules of the payload, one JSON text per case (valid parts spelled once here).
TEST(PayloadReading, ObjectAndArrayForms) {
  using E = InstallerError;
  const std::string hash(64, 'a');
  // Each record comes in two forms, an object with named keys and an array whose values are told
  // apart by position alone.
  const std::string pkg = R"({"sha256":")" + hash + R"(","size":10})";
  const std::string pkg_array = R"([")" + hash + R"(",10])";
  const std::string file = R"({"path":"Brivel.vst3/a","size":1,"sha256":")" + hash + R"("})";
  const std::string file_array = R"(["Brivel.vst3/a",1,")" + hash + R"("])";
  // The arguments are pasted in as raw JSON, so a row can pass `1,"v":1` to repeat a key. `tail`
  // follows the files and brings its own comma; an empty one leaves issuedAt out.
  const auto manifest = [&](std::string v, std::string package, std::string files, std::string tail = ",\"issuedAt\":5") {
    return R"({"v":)" + v + R"(,"typ":"orvane-package","product":"brivel","version":"1.0.0","platform":"windows",)"
           R"("format":"vst3","package":)" + package + R"(,"install":{"root":"Brivel.vst3"},"files":)" + files + tail + "}";
  };
  // Without a tail the array has nine values, one short. ",5" adds issuedAt as the tenth and
  // ",5,6" makes eleven, so the rows test both sides of the exact length.
  const auto array_manifest = [&](std::string v, std::string tail = ",5") {
    return "[" + v + R"(,"orvane-package","brivel","1.0.0","windows","vst3",)" + pkg_array +
           R"(,["Brivel.vst3"],[)" + file_array + "]" + tail + "]";
  };

  struct Case {
    const char* name;
    std::string payload;
    Outcome expected;
  } cases[] = {
      {"object form", manifest("1", pkg, "[" + file + "]"), kOk},
      {"array form throughout", array_manifest("1"), kOk},
      {"mixed forms", manifest("1", pkg_array, "[" + file + "," + R"(["Brivel.vst3/b",2,")" + hash + "\"]]"), kOk},
      {"keys in another order",
       R"({"issuedAt":5,"files":[)" + file + R"(],"install":{"root":"Brivel.vst3"},"package":)" + pkg +
           R"(,"format":"vst3","platform":"windows","version":"1.0.0","product":"brivel","typ":"orvane-package","v":1})",
       kOk},
      {"white space around", " \n\t" + manifest("1", pkg, "[" + file + "]") + "\r\n ", kOk},
      {"v at 32-bit maximum", manifest("4294967295", pkg, "[" + file + "]"), {E::manifest_unsupported}},
      {"issuedAt at 64-bit maximum", manifest("1", pkg, "[" + file + "]", ",\"issuedAt\":18446744073709551615"), kOk},
      {"v beyond 32 bits", manifest("4294967296", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"issuedAt beyond 64 bits", manifest("1", pkg, "[" + file + "]", ",\"issuedAt\":18446744073709551616"),
       {E::manifest_payload}},
      {"v 1.0", manifest("1.0", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"v -1", manifest("-1", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"v -0", manifest("-0", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"v 1e0", manifest("1e0", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"v as text", manifest("\"1\"", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"v null", manifest("null", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"v true", manifest("true", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"v twice", manifest("1,\"v\":1", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"key of its own", manifest("1", pkg, "[" + file + "]", ",\"issuedAt\":5,\"note\":\"x\""), {E::manifest_payload}},
      {"issuedAt missing", manifest("1", pkg, "[" + file + "]", ""), {E::manifest_payload}},
      {"key in other case", manifest("1", pkg, "[" + file + "]", ",\"issuedat\":5"), {E::manifest_payload}},
      {"package key twice", manifest("1", R"({"sha256":")" + hash + R"(","size":10,"size":10})", "[" + file + "]"),
       {E::manifest_payload}},
      {"package key missing", manifest("1", R"({"sha256":")" + hash + R"("})", "[" + file + "]"), {E::manifest_payload}},
      {"package size negative", manifest("1", R"({"sha256":")" + hash + R"(","size":-10})", "[" + file + "]"),
       {E::manifest_payload}},
      {"file size with fraction", manifest("1", pkg, R"([{"path":"Brivel.vst3/a","size":1.5,"sha256":")" + hash + "\"}]"),
       {E::manifest_payload}},
      {"file with extra key", manifest("1", pkg, R"([{"path":"Brivel.vst3/a","size":1,"sha256":")" + hash + R"(","x":1}])"),
       {E::manifest_payload}},
      {"file array too short", manifest("1", pkg, R"([["Brivel.vst3/a",1]])"), {E::manifest_payload}},
      {"file array too long", manifest("1", pkg, R"([["Brivel.vst3/a",1,")" + hash + R"(",1]])"), {E::manifest_payload}},
      {"file values out of order", manifest("1", pkg, R"([[1,"Brivel.vst3/a",")" + hash + R"("]])"), {E::manifest_payload}},
      {"manifest array of 9", array_manifest("1", ""), {E::manifest_payload}},
      {"manifest array of 11", array_manifest("1", ",5,6"), {E::manifest_payload}},
      {"files an object", manifest("1", pkg, file), {E::manifest_payload}},
      {"files null", manifest("1", pkg, "null"), {E::manifest_payload}},
      {"file nested deeper", manifest("1", pkg, "[[" + file + "]]"), {E::manifest_payload}},
      {"text after the value", manifest("1", pkg, "[" + file + "]") + " x", {E::manifest_payload}},
      {"second value", manifest("1", pkg, "[" + file + "]") + "{}", {E::manifest_payload}},
      {"top level string", "\"manifest\"", {E::manifest_payload}},
      {"only white space", " \n", {E::manifest_payload}},
      {"truncated", manifest("1", pkg, "[" + file + "]").substr(0, 60), {E::manifest_payload}},
      {"invalid UTF-8 in a text", manifest("1", pkg, "[" + file + "]", ",\"issuedAt\":5") .replace(20, 1, "\xff"),
       {E::manifest_payload}},
      {"byte-order mark first", "\xEF\xBB\xBF" + manifest("1", pkg, "[" + file + "]"), {E::manifest_payload}},
      {"escaped key", manifest("1", pkg, "[" + file + "]", ",\"issued\\u0041t\":5"), kOk},
  };
  for (const auto& c : cases) {
    // Each payload is signed as it stands, so a refusal comes from reading the JSON and not from
    // the signature.
    expect_outcome(verify_manifest(signer().sign_json(c.payload), signer().keys(), "windows"), c.expected, c.name);
  }
}

TEST(Base64url, StrictDecoding) {
  struct Case {
    const char* text;
    // Nothing means refused, which differs from an empty string: empty text decodes to zero bytes.
    // "Zg" carries "f" and four zero bits; "Zh" has the last of those bits set and is refused, so
    // no two texts give the same bytes.
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},       {"Zg", std::string("f")},      {"Zm8", std::string("fo")},
      {"Zm9v", std::string("foo")}, {"_-8", std::string("\xff\xef")}, {"Zh", std::nullopt},
      {"Zm9", std::nullopt},     {"Z", std::nullopt},           {"Zm9vY", std::nullopt},
      {"Zg==", std::nullopt},    {"Zm+v", std::nullopt},        {"Zm/v", std::nullopt},
      {"Zm 9v", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64url(c.text), c.bytes) << c.text;
  EXPECT_TRUE(is_base64url("aZ09-_"));
  // The alphabet test refuses empty text although the decoder accepts it, so the two are not
  // interchangeable.
  EXPECT_FALSE(is_base64url(""));
  EXPECT_FALSE(is_base64url("a.b"));
  EXPECT_FALSE(is_base64url("a="));
}

TEST(FindManifestKey, FirstExactMatch) {
  // The id "a" stands twice with different keys. Comparing addresses below shows that the first
  // entry wins, which equal ids alone could not tell.
  const ManifestKey table[] = {{"a", Key{1}}, {"b", Key{2}}, {"a", Key{3}}};
  EXPECT_EQ(find_manifest_key(table, "a"), &table[0]);
  EXPECT_EQ(find_manifest_key(table, "b"), &table[1]);
  EXPECT_EQ(find_manifest_key(table, "A"), nullptr);
  EXPECT_EQ(find_manifest_key(table, ""), nullptr);
  EXPECT_EQ(find_manifest_key({}, "a"), nullptr);
}

TEST(ParseVersion, ThreePiecesOfUpToFourDigits) {
  // Nothing means the text is no version. Leading zeros are allowed and dropped, so "01.002.0003"
  // equals 1.2.3, but a piece has at most four digits: 9999 passes and 10000 does not.
  struct Case {
    const char* text;
    std::optional<Version> version;
  } cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {"01.002.0003", Version{1, 2, 3}},
      {"0.0.0", Version{0, 0, 0}},
      {"9999.9999.9999", Version{9999, 9999, 9999}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.+2.3", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"1.2. 3", std::nullopt},
      {"1.2.10000", std::nullopt},
      {"1.2.3\xd9\xa3", std::nullopt},  // a non-ASCII digit
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
  // Pieces compare as numbers, the leftmost first: 2 is below 10 here, whereas text order would
  // put "10" before "2".
  EXPECT_LT(*parse_version("1.2.3"), *parse_version("1.10.0"));
  EXPECT_LT(*parse_version("1.9.9"), *parse_version("2.0.0"));
}

}  // namespace
}  // namespace orvane::installer
