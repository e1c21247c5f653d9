#include "shell/asset_pack.h"

#include <algorithm>
#include <numeric>
#include <set>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace orvane::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of attribute `name` inside one tag's text, if present.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  const std::string low = lower(tag);
  std::size_t pos = 0;
  while ((pos = low.find(name, pos)) != std::string::npos) {
    const bool starts_word = pos > 0 && (low[pos - 1] == ' ' || low[pos - 1] == '\t' || low[pos - 1] == '\n');
    std::size_t after = pos + name.size();
    while (after < low.size() && low[after] == ' ') ++after;
    if (starts_word && after < low.size() && low[after] == '=') {
      ++after;
      while (after < low.size() && low[after] == ' ') ++after;
      if (after >= tag.size()) return std::string();
      const char quote = tag[after];
      if (quote == '"' || quote == '\'') {
        const auto end = tag.find(quote, after + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(tag.substr(after + 1, end - after - 1));
      }
      const auto end = tag.find_first_of(" \t\n>", after);
      return std::string(tag.substr(after, end - after));
    }
    pos = after;
  }
  return std::nullopt;
}

struct ScriptRefs {
  std::vector<std::string> sources;  // "src" values
  std::vector<std::string> inline_bodies;
};

ScriptRefs find_scripts(std::string_view html) {
  ScriptRefs refs;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    const auto tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string_view tag = html.substr(pos, tag_end - pos);
    const auto close = low.find("</script", tag_end);
    const std::size_t body_end = close == std::string::npos ? html.size() : close;
    if (auto src = attribute(tag, "src")) {
      refs.sources.push_back(*src);
    } else {
      const std::string_view body = html.substr(tag_end + 1, body_end - tag_end - 1);
      if (!body.empty()) refs.inline_bodies.emplace_back(body);
    }
    pos = body_end;
  }
  return refs;
}

// A script reference of page `page` as a table path; nothing for another origin.
std::optional<std::string> resolve(std::string_view page, std::string_view ref) {
  ref = ref.substr(0, ref.find_first_of("?#"));
  if (ref.find("://") != std::string_view::npos || ref.starts_with("//") || ref.starts_with("data:")) return std::nullopt;
  std::string base = ref.starts_with('/') ? std::string() : std::string(page.substr(0, page.rfind('/') + 1));
  std::string joined = base + std::string(ref);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const auto end = std::min(joined.find('/', start), joined.size());
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> compress(std::string_view bytes, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data())) {
    return std::unexpected("brotli compression failed");
  }
  out.resize(size);
  return out;
}

void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      static constexpr char digits[] = "01234567";
      out += '\\';
      out += digits[(c >> 6) & 7];
      out += digits[(c >> 3) & 7];
      out += digits[c & 7];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string directive_name(HashDirective d) {
  return d == HashDirective::script ? "orvane::shell::HashDirective::script" : "orvane::shell::HashDirective::style";
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::expected<PhfLayout, std::string> build_phf(const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  if (n == 0) return PhfLayout{};
  if (std::set<std::string>(keys.begin(), keys.end()).size() != n) return std::unexpected("duplicate path");
  const std::size_t bucket_count = (n + 4) / 5;
  for (std::uint64_t key = 1; key < 1000; ++key) {
    std::vector<PhfHash> hashes;
    hashes.reserve(n);
    for (const auto& k : keys) hashes.push_back(phf_hash(key, k));
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
    PhfLayout layout{key, std::vector<Displacement>(bucket_count, Displacement{0, 0}), std::vector<std::size_t>(n)};
    std::vector<bool> taken(n, false);
    bool ok = true;
    for (std::size_t b : order) {
      const auto& members = buckets[b];
      if (members.empty()) continue;
      bool placed = false;
      std::vector<std::size_t> slots(members.size());
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          bool fits = true;
          for (std::size_t m = 0; m < members.size() && fits; ++m) {
            slots[m] = phf_slot(hashes[members[m]], {d1, d2}, n);
            if (taken[slots[m]]) fits = false;
            for (std::size_t o = 0; o < m && fits; ++o) fits = slots[o] != slots[m];
          }
          if (fits) {
            placed = true;
            layout.displacements[b] = {d1, d2};
            for (std::size_t m = 0; m < members.size(); ++m) {
              taken[slots[m]] = true;
              layout.slot_of_key[members[m]] = slots[m];
            }
          }
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return layout;
  }
  return std::unexpected("no perfect hash found");
}

AssetTable PackedTable::view() {
  asset_entries_.clear();
  for (const Asset& a : assets) asset_entries_.push_back({a.path, a.brotli, a.plain_size});
  global_views_.clear();
  for (const auto& [d, s] : global_hashes) global_views_.push_back({d, s});
  page_hash_views_.clear();
  page_entries_.clear();
  for (const Page& p : pages) {
    auto& v = page_hash_views_.emplace_back();
    for (const auto& [d, s] : p.hashes) v.push_back({d, s});
  }
  for (std::size_t i = 0; i < pages.size(); ++i) page_entries_.push_back({pages[i].path, page_hash_views_[i]});
  return AssetTable{{asset_layout.key, asset_layout.displacements, asset_entries_},
                    global_views_,
                    {page_layout.key, page_layout.displacements, page_entries_}};
}

std::expected<PackedTable, std::string> pack_assets(std::vector<SourceFile> files, int quality) {
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  std::vector<std::string> keys;
  for (const auto& f : files) {
    if (!f.path.starts_with('/')) return std::unexpected("path without leading '/': " + f.path);
    keys.push_back(f.path);
  }
  PackedTable table;
  auto layout = build_phf(keys);
  if (!layout) return std::unexpected(layout.error());
  table.asset_layout = std::move(*layout);
  table.assets.resize(files.size());

  std::vector<std::string> page_keys;
  std::vector<std::vector<std::pair<HashDirective, std::string>>> page_lists;
  std::set<std::string> global_seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    auto compressed = compress(f.bytes, quality);
    if (!compressed) return std::unexpected(compressed.error());
    table.assets[table.asset_layout.slot_of_key[i]] = {f.path, std::move(*compressed), f.bytes.size()};
    if (content_type_for(f.path) != "text/html") continue;
    const ScriptRefs refs = find_scripts(f.bytes);
    for (const auto& src : refs.sources) {
      const auto path = resolve(f.path, src);
      if (!path) continue;
      const auto it = std::find_if(files.begin(), files.end(), [&](const SourceFile& s) { return s.path == *path; });
      if (it == files.end()) return std::unexpected(f.path + " loads a script that is not packed: " + src);
      std::string source = sha256_source(it->bytes);
      if (global_seen.insert(source).second) table.global_hashes.emplace_back(HashDirective::script, std::move(source));
    }
    auto& list = page_lists.emplace_back();
    for (const auto& body : refs.inline_bodies) list.emplace_back(HashDirective::script, sha256_source(body));
    page_keys.push_back(f.path);
  }
  auto pages = build_phf(page_keys);
  if (!pages) return std::unexpected(pages.error());
  table.page_layout = std::move(*pages);
  table.pages.resize(page_keys.size());
  for (std::size_t i = 0; i < page_keys.size(); ++i) {
    table.pages[table.page_layout.slot_of_key[i]] = {page_keys[i], std::move(page_lists[i])};
  }
  return table;
}

std::string emit_cpp(const PackedTable& table, std::string_view function_name) {
  std::string out;
  out += "// Generated at build time from the page's files. Do not edit.\n";
  out += "#include \"shell/assets.h\"\n\nnamespace {\n\nusing namespace orvane::shell;\n\n";
  for (std::size_t i = 0; i < table.assets.size(); ++i) {
    const auto& a = table.assets[i];
    out += "alignas(16) const std::uint8_t kData" + std::to_string(i) + "[] = {";
    for (std::size_t j = 0; j < a.brotli.size(); ++j) {
      if (j % 24 == 0) out += "\n";
      out += std::to_string(a.brotli[j]);
      out += ',';
    }
    out += "\n};\n";
  }
  auto displacements = [&](std::string_view name, const PhfLayout& layout) {
    out += "const Displacement " + std::string(name) + "[] = {";
    for (const auto& d : layout.displacements) out += "{" + std::to_string(d.d1) + "u," + std::to_string(d.d2) + "u},";
    if (layout.displacements.empty()) out += "{0u,0u}";
    out += "};\n";
  };
  displacements("kAssetDisplacements", table.asset_layout);
  out += "const AssetEntry kAssets[] = {\n";
  for (std::size_t i = 0; i < table.assets.size(); ++i) {
    const auto& a = table.assets[i];
    out += "  {";
    append_escaped(out, a.path);
    out += ", kData" + std::to_string(i) + ", " + std::to_string(a.plain_size) + "u},\n";
  }
  out += "};\n";
  out += "const PolicyHash kGlobalHashes[] = {";
  for (const auto& [d, s] : table.global_hashes) {
    out += "{" + directive_name(d) + ", ";
    append_escaped(out, s);
    out += "},";
  }
  if (table.global_hashes.empty()) out += "{HashDirective::script, {}}";
  out += "};\n";
  for (std::size_t i = 0; i < table.pages.size(); ++i) {
    out += "const PolicyHash kPage" + std::to_string(i) + "[] = {";
    for (const auto& [d, s] : table.pages[i].hashes) {
      out += "{" + directive_name(d) + ", ";
      append_escaped(out, s);
      out += "},";
    }
    if (table.pages[i].hashes.empty()) out += "{HashDirective::script, {}}";
    out += "};\n";
  }
  displacements("kPageDisplacements", table.page_layout);
  out += "const PageHashes kPages[] = {\n";
  for (std::size_t i = 0; i < table.pages.size(); ++i) {
    out += "  {";
    append_escaped(out, table.pages[i].path);
    out += ", std::span<const PolicyHash>(kPage" + std::to_string(i) + ", " +
           std::to_string(table.pages[i].hashes.size()) + ")},\n";
  }
  if (table.pages.empty()) out += "  {{}, {}},\n";
  out += "};\n\n}  // namespace\n\n";
  out += "namespace orvane::shell {\n\nconst AssetTable& " + std::string(function_name) + "() {\n";
  out += "  static const AssetTable table{\n";
  out += "      {" + std::to_string(table.asset_layout.key) + "ULL, std::span(kAssetDisplacements, " +
         std::to_string(table.asset_layout.displacements.size()) + "), std::span(kAssets, " +
         std::to_string(table.assets.size()) + ")},\n";
  out += "      std::span(kGlobalHashes, " + std::to_string(table.global_hashes.size()) + "),\n";
  out += "      {" + std::to_string(table.page_layout.key) + "ULL, std::span(kPageDisplacements, " +
         std::to_string(table.page_layout.displacements.size()) + "), std::span(kPages, " +
         std::to_string(table.pages.size()) + ")}};\n";
  out += "  return table;\n}\n\n}  // namespace orvane::shell\n";
  return out;
}

std::string emit_blob_cpp(std::string_view bytes, std::string_view function_name) {
  std::string out = "// Generated at build time. Do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace {\n";
  out += "const std::uint8_t kBlob[] = {";
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    if (j % 24 == 0) out += "\n";
    out += std::to_string(static_cast<unsigned char>(bytes[j]));
    out += ',';
  }
  if (bytes.empty()) out += "0";
  out += "\n};\n}  // namespace\n\nnamespace orvane::shell {\n\nstd::span<const std::uint8_t> " + std::string(function_name) +
         "() {\n  return std::span(kBlob, " + std::to_string(bytes.size()) + ");\n}\n\n}  // namespace orvane::shell\n";
  return out;
}

}  // namespace orvane::shell
