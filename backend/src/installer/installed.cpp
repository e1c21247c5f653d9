#include "installer/installed.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "installer/json_writer.h"
#include "installer/place.h"
#include "installer/placement_recovery.h"
#include "installer/signed_manifest.h"
#include "installer/temp_files.h"
#include "installer/text.h"
#include "platform/durable_file.h"
#include "platform/fs.h"

namespace orvane::installer {

namespace {

constexpr const char* kFileName = "installed.json";

// Every read-modify-write of the file runs under this lock, so two writers in this
// process never start from the same old content and lose an update.
std::mutex g_write_mutex;

using json = nlohmann::json;

// Parses `text` and refuses repeated keys in the top-level object and in records;
// repeated product ids (one level down) are allowed and the later one wins.
std::optional<json> parse_strict(std::string_view text) {
  bool duplicate = false;
  std::vector<std::set<std::string>> open_objects;
  std::vector<int> levels;  // nesting level of each open container
  int level = -1;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        levels.push_back(++level);
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        levels.pop_back();
        open_objects.pop_back();
        --level;
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && level != 1) {
          duplicate = true;
        }
        break;
      case json::parse_event_t::value: break;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

// The two members of a record or of the whole file, in object form (exact keys) or array form.
std::optional<std::pair<const json*, const json*>> two_members(const json& value, const char* first,
                                                               const char* second) {
  if (value.is_array()) {
    if (value.size() != 2) return std::nullopt;
    return std::pair{&value[0], &value[1]};
  }
  if (!value.is_object() || value.size() != 2 || !value.contains(first) || !value.contains(second)) {
    return std::nullopt;
  }
  return std::pair{&value.at(first), &value.at(second)};
}

std::optional<Record> read_record(const json& value) {
  const auto members = two_members(value, "version", "installedAt");
  if (!members || !members->first->is_string() || !members->second->is_number_unsigned()) return std::nullopt;
  return Record{members->first->get<std::string>(), members->second->get<std::uint64_t>()};
}

std::optional<InstalledMap> read_stored(std::string_view text) {
  // A byte-order mark is not JSON white space; the reader would skip it silently.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const auto value = parse_strict(text);
  if (!value) return std::nullopt;
  const auto members = two_members(*value, "v", "products");
  if (!members) return std::nullopt;
  const json& v = *members->first;
  const json& products = *members->second;
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xffffffffull || !products.is_object()) return std::nullopt;
  InstalledMap entries;
  for (const auto& [id, record_value] : products.items()) {
    auto record = read_record(record_value);
    if (!record) return std::nullopt;
    entries[id] = std::move(*record);
  }
  if (v.get<std::uint64_t>() != 1) return std::nullopt;
  return entries;
}

InstalledMap filter_known_records(InstalledMap entries) {
  InstalledMap kept;
  for (auto& [id, record] : entries) {
    if (find_product(id) && parse_version(record.version)) kept.emplace(id, std::move(record));
  }
  return kept;
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// Reads without ever blocking: anything but a regular file (a named pipe, a device) is unreadable.
InstalledMap load_unlocked(const std::filesystem::path& data_dir) {
  auto file = platform::open_read(data_dir / kFileName);
  if (!file) return {};
  std::string text(kMaxInstalledFileBytes + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const auto n = file->read(std::span(reinterpret_cast<std::uint8_t*>(text.data()) + have, text.size() - have));
    if (!n) return {};
    if (*n == 0) break;
    have += *n;
  }
  text.resize(have);
  return read_installed_text(text);
}

}  // namespace

InstalledMap read_installed_text(std::string_view text) {
  if (text.size() > kMaxInstalledFileBytes || !count_scalars(text)) return {};
  auto stored = read_stored(text);
  return stored ? filter_known_records(std::move(*stored)) : InstalledMap{};
}

InstalledMap load_installed(const std::filesystem::path& data_dir) { return load_unlocked(data_dir); }

std::string serialize_installed(const InstalledMap& map) {
  std::string out = "{\n  \"v\": 1,\n  \"products\": ";
  if (map.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [id, record] : map) {
      if (!first) out += ",\n";
      first = false;
      out += "    ";
      append_json_string(out, id);
      out += ": {\n      \"version\": ";
      append_json_string(out, record.version);
      out += ",\n      \"installedAt\": ";
      append_u64(out, record.installed_at);
      out += "\n    }";
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

Status save_installed(const std::filesystem::path& data_dir, const InstalledMap& map) {
  // The data folder is private: nobody else may swap the file that says what is installed.
  if (!platform::create_private_folders(data_dir)) return fail(InstallerError::storage_error);
  const std::string text = serialize_installed(map);
  auto hex = random_hex();
  if (!hex) return fail(hex.error());
  const auto target = data_dir / kFileName;
  const auto temp = data_dir / (std::string(kFileName) + "." + *hex + ".tmp");
  if (!platform::write_file_flushed(temp, text) || !platform::rename_file_replacing(temp, target)) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return fail(InstallerError::storage_error);
  }
  remove_stale_temporaries(data_dir, kFileName);
  return {};
}

Status record_install(const std::filesystem::path& data_dir, const std::string& product_id, const Record& record) {
  std::lock_guard lock(g_write_mutex);
  auto map = load_unlocked(data_dir);
  map[product_id] = record;
  return save_installed(data_dir, map);
}

Status record_removal(const std::filesystem::path& data_dir, const std::string& product_id) {
  std::lock_guard lock(g_write_mutex);
  auto map = load_unlocked(data_dir);
  if (map.erase(product_id) == 0) return {};
  return save_installed(data_dir, map);
}

std::vector<InstalledProduct> installed_products(const StoragePaths& paths) {
  // An installation cut off before its record shows up here as what it placed, or as nothing.
  (void)settle_placement_if_idle(paths.data_dir);
  const InstalledMap map = load_installed(paths.data_dir);
  std::vector<InstalledProduct> list;
  for (const KnownProduct& product : known_products()) {
    if (auto found = installed_product(product, map)) list.push_back(std::move(*found));
  }
  return list;
}

std::optional<InstalledProduct> installed_product(const KnownProduct& product, const InstalledMap& map) {
  const auto bundle = bundle_dir(product);
  if (!bundle) return std::nullopt;
  // Only a real folder counts: a link to one elsewhere is not the engine's installation.
  const auto meta = platform::metadata_no_follow(*bundle);
  if (!meta || meta->type != platform::EntryType::directory) return std::nullopt;

  InstalledProduct out;
  out.product_id = std::string(product.id);
  out.platform = "windows";
  std::vector<std::filesystem::path> locations{*bundle};
  if (auto setup = detect_setup_install(product)) {
    // The setup program's own registration wins over a record of ours.
    out.version = std::move(setup->version);
    out.installed_at = setup->installed_at;
    if (setup->program_file) locations.push_back(std::move(*setup->program_file));
  } else {
    const auto record = map.find(out.product_id);
    if (record == map.end()) return std::nullopt;
    out.version = record->second.version;
    out.installed_at = record->second.installed_at;
  }
  out.locations = paths_to_strings(locations);
  return out;
}

std::string serialize_installed_product(const InstalledProduct& product) {
  std::string out = "{\"productId\":";
  append_json_string(out, product.product_id);
  out += ",\"version\":";
  append_json_string(out, product.version);
  out += ",\"platform\":";
  append_json_string(out, product.platform);
  out += ",\"installedAt\":";
  append_u64(out, product.installed_at);
  out += ",\"locations\":[";
  for (std::size_t i = 0; i < product.locations.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, product.locations[i]);
  }
  out += "]}";
  return out;
}

std::string serialize_installed_products(const std::vector<InstalledProduct>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += serialize_installed_product(list[i]);
  }
  out += ']';
  return out;
}

}  // namespace orvane::installer
