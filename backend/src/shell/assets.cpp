/*
 * Finds Brotli-compressed files through a perfect-hash table and turns a request path into a body
 * with its content type. A request is cut at its query or fragment, decoded and tried as up to
 * four table paths; each try hashes the path to one slot, compares the stored path and
 * decompresses on a match. The table only views its data, so the backing storage must outlive both
 * the table and the views handed out.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace orvane::shell {

namespace {

// Each xor-shift and each odd multiplier is reversible, so distinct inputs keep distinct outputs;
// zero stays zero.
std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Folds only `text`, so `suffix` must already be lower case.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as they are, as browsers leave them.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign: "%41" becomes "A", while a final "%4"
    // or a "%zz" is copied through.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// Packing and lookup must agree bit for bit: a change here sends keys to other slots than a table
// built earlier gave them. The high half of `a` picks the bucket; its low half and `b` feed the
// slot formula.
PhfHash phf_hash(std::uint64_t key, std::string_view text) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(key);
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix(h ^ text.size());
  const std::uint64_t b = mix(a ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const AssetEntry* entry = assets.find(path);
  if (entry == nullptr) return std::nullopt;
  std::string out(entry->plain_size, '\0');
  // Holds the capacity going in and the bytes written coming out, so a valid stream that ends
  // short is caught by the size comparison below.
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(entry->brotli.size(), entry->brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->plain_size) return std::nullopt;
  return out;
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view page_path) const {
  std::vector<PolicyHash> out(global_hashes.begin(), global_hashes.end());
  // A path without a page entry gets the global hashes alone.
  if (const PageHashes* page = page_hashes.find(page_path)) out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

std::vector<std::string_view> AssetTable::paths() const {
  std::vector<std::string_view> out;
  out.reserve(assets.slots.size());
  for (const AssetEntry& e : assets.slots) out.push_back(e.path);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},        {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},         {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},      {".png", "image/png"},
      {".ico", "image/x-icon"},      {".woff2", "font/woff2"},     {".woff", "font/woff"},
      {".json", "application/json"}, {".webp", "image/webp"},      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  };
  for (const Kind& k : kinds) {
    if (ends_with_ci(path, k.suffix)) return k.type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  // Cutting before decoding keeps an escaped "%3F" as part of the file name.
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string base = "/" + path;
  // For "/docs/?x=1" the tries are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  // The last one answers unknown paths with the start page, so the result is empty only when that
  // entry fails too.
  for (const std::string& candidate : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if (auto body = table.get(candidate)) {
      const std::string_view type = content_type_for(candidate);
      return ServedAsset{candidate, std::move(*body), type, type == "text/html"};
    }
  }
  return std::nullopt;
}

}  // namespace orvane::shell
