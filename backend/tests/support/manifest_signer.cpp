/*
 * Produces signed manifest texts from a key pair that depends only on one seed byte, and sample
 * manifests to sign. Signing is a chain: the manifest becomes JSON, the JSON is encoded under the
 * signer's key id, prefix, id and payload are joined, and the signature over that text is
 * appended. A test can enter the chain at a later step with malformed input and still get a
 * signature that fits it.
 */
#include "support/manifest_signer.h"

#include <sodium.h>

#include <cstdlib>

#include "installer/json_writer.h"

namespace orvane::test {

std::string base64url(std::span<const std::uint8_t> bytes) {
  // The library's length includes a terminating zero: 3 bytes need 4 characters, so 5 are reserved
  // and the last is cut off below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string base64url(std::string_view bytes) {
  return base64url(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Paths are numbered from 0, so a count of 3 gives file-0 to file-2, and a count of 0 leaves the
// file list empty.
installer::Manifest sample_manifest(std::size_t file_count) {
  installer::Manifest m;
  m.v = 1;
  m.typ = "orvane-package";
  m.product = "brivel";
  m.version = "1.0.0";
  m.platform = "windows";
  m.format = "vst3";
  m.package = {std::string(64, 'a'), 4096};
  m.install = {"Brivel.vst3"};
  for (std::size_t i = 0; i < file_count; ++i) {
    m.files.push_back({"Brivel.vst3/Contents/file-" + std::to_string(i) + ".bin", 16, std::string(64, 'b')});
  }
  m.issued_at = 1'700'000'000;
  return m;
}

// Written by hand so that the key order stays fixed. A new manifest field must be added here too,
// or the signed text will lack it.
std::string manifest_json(const installer::Manifest& m) {
  using installer::append_json_string;
  std::string out = "{\"v\":" + std::to_string(m.v) + ",\"typ\":";
  append_json_string(out, m.typ);
  out += ",\"product\":";
  append_json_string(out, m.product);
  out += ",\"version\":";
  append_json_string(out, m.version);
  out += ",\"platform\":";
  append_json_string(out, m.platform);
  out += ",\"format\":";
  append_json_string(out, m.format);
  out += ",\"package\":{\"sha256\":";
  append_json_string(out, m.package.sha256);
  out += ",\"size\":" + std::to_string(m.package.size) + "},\"install\":{\"root\":";
  append_json_string(out, m.install.root);
  out += "},\"files\":[";
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    // The comma precedes each entry but the first, so an empty list comes out as [].
    if (i != 0) out += ',';
    out += "{\"path\":";
    append_json_string(out, m.files[i].path);
    out += ",\"size\":" + std::to_string(m.files[i].size) + ",\"sha256\":";
    append_json_string(out, m.files[i].sha256);
    out += '}';
  }
  out += "],\"issuedAt\":" + std::to_string(m.issued_at) + "}";
  return out;
}

ManifestSigner::ManifestSigner(std::string key_id, std::uint8_t seed_byte) : key_id_(std::move(key_id)) {
  if (sodium_init() < 0) std::abort();
  // The default byte 7 gives a seed of 32 sevens, and the same byte yields the same key pair in
  // each run.
  seed_.fill(seed_byte);
  crypto_sign_seed_keypair(entry_.key.data(), secret_.data(), seed_.data());
  // Taken from the member because the parameter has been moved from.
  entry_.id = key_id_;
}

std::string ManifestSigner::sign(const installer::Manifest& manifest) const { return sign_json(manifest_json(manifest)); }

std::string ManifestSigner::sign_json(std::string_view payload_json) const {
  return sign_raw(key_id_, base64url(payload_json));
}

std::string ManifestSigner::sign_raw(std::string_view key_id, std::string_view payload_b64) const {
  std::string signed_part = "VP1.";
  // The payload is joined as it stands, neither encoded nor checked, so malformed text gets a
  // matching signature.
  signed_part.append(key_id).append(".").append(payload_b64);
  return assemble(signed_part, signature(signed_part));
}

std::array<std::uint8_t, 64> ManifestSigner::signature(std::string_view signed_part) const {
  std::array<std::uint8_t, 64> sig{};
  // The length output is left null because a detached Ed25519 signature is 64 bytes long.
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()),
                       signed_part.size(), secret_.data());
  return sig;
}

// Needs no key, so altered signature bytes can be joined too; 64 bytes become 86 characters.
std::string ManifestSigner::assemble(std::string_view signed_part, std::span<const std::uint8_t> signature) {
  std::string text(signed_part);
  text += '.';
  text += base64url(signature);
  return text;
}

}  // namespace orvane::test
