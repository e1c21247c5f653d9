/*
 * Turns a manifest and a bundle path into a placement record, keeps it as one small JSON file in
 * the data folder, and reads it back under strict rules. Writing goes from serialize_intent to a
 * randomly named temporary that is then renamed over the real name; reading goes from a
 * size-limited load to read_intent_text, which yields a whole record or nothing. The two halves
 * share the key names, the version number 1 and kMaxIntentBytes, so a change to the layout has to
 * be made in both.
 */
#include "installer/intent.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "installer/catalog.h"
#include "installer/common.h"
#include "installer/helper.h"
#include "installer/json_writer.h"
#include "installer/temp_files.h"
#include "installer/text.h"
#include "platform/durable_file.h"
#include "platform/fs.h"

namespace orvane::installer {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void append_u64(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and `ec` needs no check.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// An object with exactly these keys.
bool has_exactly(const json& value, std::initializer_list<const char*> keys) {
  // With distinct keys, an equal count plus every key present rules out extra ones.
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!value.contains(key)) return false;
  }
  return true;
}

}  // namespace

PlacementIntent placement_intent(const Manifest& manifest, const fs::path& bundle) {
  return {manifest.product, manifest.version, platform::path_text_lossy(bundle), manifest.files};
}

std::string serialize_intent(const PlacementIntent& intent) {
  std::string out = "{\"v\":1,\"product\":";
  append_json_string(out, intent.product);
  out += ",\"version\":";
  append_json_string(out, intent.version);
  out += ",\"bundle\":";
  append_json_string(out, intent.bundle);
  out += ",\"files\":[";
  for (std::size_t i = 0; i < intent.files.size(); ++i) {
    const auto& file = intent.files[i];
    // The comma goes before every element but the first, so an empty list comes out as `[]`.
    if (i) out += ',';
    out += "{\"path\":";
    append_json_string(out, file.path);
    out += ",\"size\":";
    append_u64(out, file.size);
    out += ",\"sha256\":";
    append_json_string(out, file.sha256);
    out += '}';
  }
  out += "]}";
  return out;
}

std::optional<PlacementIntent> read_intent_text(std::string_view text) {
  // The size is checked before any parsing work. The byte order mark needs its own test because
  // the JSON parser would skip it silently.
  if (text.size() > kMaxIntentBytes || !count_scalars(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !has_exactly(value, {"v", "product", "version", "bundle", "files"})) return std::nullopt;
  const json& v = value.at("v");
  const json& product = value.at("product");
  const json& version = value.at("version");
  const json& bundle = value.at("bundle");
  const json& files = value.at("files");
  // Only a non-negative integer literal passes: 1 is accepted, while 1.0, -1 and "1" are refused
  // before get() runs.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() != 1) return std::nullopt;
  if (!product.is_string() || !version.is_string() || !bundle.is_string() || !files.is_array()) return std::nullopt;

  PlacementIntent intent{product.get<std::string>(), version.get<std::string>(), bundle.get<std::string>(), {}};
  const KnownProduct* known = find_product(intent.product);
  // parse_version serves only as a test here; the record keeps the version text as it was written.
  if (!known || !parse_version(intent.version) || intent.bundle.empty()) return std::nullopt;
  intent.files.reserve(files.size());
  for (const json& file : files) {
    if (!has_exactly(file, {"path", "size", "sha256"})) return std::nullopt;
    const json& path = file.at("path");
    const json& size = file.at("size");
    const json& sha256 = file.at("sha256");
    if (!path.is_string() || !size.is_number_unsigned() || !sha256.is_string()) return std::nullopt;
    intent.files.push_back({path.get<std::string>(), size.get<std::uint64_t>(), sha256.get<std::string>()});
  }
  // The same rules the manifest's list passed when it was written.
  if (!check_manifest_files(intent.files, known->bundle)) return std::nullopt;
  return intent;
}

std::optional<PlacementIntent> read_intent(const fs::path& data_dir) {
  const auto text = read_text_limited(data_dir / kIntentFileName, kMaxIntentBytes);
  if (!text) return std::nullopt;
  return read_intent_text(*text);
}

Status write_intent(const fs::path& data_dir, const PlacementIntent& intent) {
  const std::string text = serialize_intent(intent);
  // What the reader would refuse is not written at all.
  if (text.size() > kMaxIntentBytes) return fail(InstallerError::storage_error);
  if (!platform::create_folders(data_dir)) return fail(InstallerError::storage_error);
  auto hex = random_hex();
  if (!hex) return fail(hex.error());
  // The temporary sits in the same folder as the record, so the rename replaces the old file
  // without crossing volumes, and a failed write leaves the previous record intact.
  const auto temp = data_dir / temporary_name(kIntentFileName, *hex);
  if (!platform::write_private_file_flushed(temp, text) ||
      !platform::rename_file_replacing(temp, data_dir / kIntentFileName)) {
    std::error_code ec;
    fs::remove(temp, ec);
    return fail(InstallerError::storage_error);
  }
  remove_stale_temporaries(data_dir, kIntentFileName);
  return {};
}

void remove_intent(const fs::path& data_dir) {
  std::error_code ec;
  // The error_code overload does not throw, and a record that is already gone is not an error.
  fs::remove(data_dir / kIntentFileName, ec);
}

}  // namespace orvane::installer
