/*
 * Verifies a signed package manifest and turns it into a Manifest. The text has four parts joined
 * by dots: a prefix, a key id, the payload and the signature. verify_manifest checks their form,
 * looks up the key, verifies the signature over the text before the last dot, and only then
 * decodes the payload. The JSON is cut into tokens, read into records by shape, and finally
 * compared with the catalog and the size limits. In this order the JSON parser is reached only by
 * payloads signed with one of the given keys.
 */
#include "installer/signed_manifest.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "installer/catalog.h"
#include "installer/entry_path.h"

namespace orvane::installer {

namespace {

// ---- Built-in key table -------------------------------------------------------------------

constexpr std::uint8_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  // A throw reached in constant evaluation is a compile error, so a bad digit stops the build
  // instead of yielding a wrong key.
  throw "ORVANE_MANIFEST_PUBLIC_KEY holds a character that is no hex digit";  // compile-time only
}

constexpr char kPublicKeyHex[] = ORVANE_MANIFEST_PUBLIC_KEY;
// 64 digits and the terminating NUL make 65.
static_assert(sizeof(kPublicKeyHex) == 65, "ORVANE_MANIFEST_PUBLIC_KEY must be 64 hex digits");

constexpr std::array<std::uint8_t, 32> decode_public_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Two digits make a byte, high half first: 1f gives 1 * 16 + 15 = 31.
    key[i] = static_cast<std::uint8_t>(hex_value(kPublicKeyHex[2 * i]) << 4 | hex_value(kPublicKeyHex[2 * i + 1]));
  }
  return key;
}

// The id is what a manifest names in its second part. Another key needs a larger array size as
// well.
constexpr std::array<ManifestKey, 1> kBuiltinKeys{{{"pub-qtm-1", decode_public_key()}}};

// ---- Text form ---------------------------------------------------------------------------------

constexpr std::size_t kMaxKeyIdBytes = 32;
// An Ed25519 signature is 32 bytes of R followed by 32 bytes of S.
constexpr std::size_t kSignatureBytes = 64;

// Indexed by byte value. Bytes outside the alphabet hold -1, the padding sign = among them, so
// padded text is refused.
constexpr std::array<std::int8_t, 256> kBase64urlValue = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}();

// An empty id passes here; verify_manifest refuses it before this call.
bool valid_key_id_chars(std::string_view id) noexcept {
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Upper case is refused, so a digest has exactly one spelling.
bool is_lower_hex_digest(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// ---- Point decoding ----------------------------------------------------------------------------

struct BnFree {
  void operator()(BIGNUM* bn) const noexcept { BN_free(bn); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// RFC 8032 section 5.1.3 point decoding, without any order test. libsodium offers no call that only
// decompresses (its point checks also refuse small-order and mixed-order points), and a small-order
// key belongs to the signature step, so the decoding is done here with OpenSSL's big numbers.
bool point_decompresses(const std::array<std::uint8_t, 32>& encoded) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_new()), u(BN_new()), v(BN_new()), d(BN_new()), t(BN_new()), e(BN_new());
  // Any of the allocations can fail alone; the smart pointers free the others on each return.
  if (!ctx || !p || !y || !u || !v || !d || !t || !e) return false;

  std::array<std::uint8_t, 32> y_bytes = encoded;
  // The top bit of the last byte is the sign of x. The other 255 bits are y, little-endian, so the
  // bit is cleared before y is read.
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  BN_ULONG nineteen = 19;
  // Setting bit 255 of a fresh zero gives 2^255, and subtracting 19 gives the field prime p.
  bool ok = BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), nineteen) &&
            BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) != nullptr;
  if (!ok) return false;
  // Refuses a second encoding of the same point: p + 1 also fits into 255 bits and would stand for
  // y = 1.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;  // y not below p

  // d = -121665 / 121666 mod p
  ok = BN_set_word(t.get(), 121666) && BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) != nullptr &&
       BN_set_word(t.get(), 121665) && BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
       BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
  // u = y^2 - 1, v = d y^2 + 1
  ok = ok && BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get()) && BN_one(e.get()) &&
       BN_mod_sub(u.get(), t.get(), e.get(), p.get(), ctx.get()) &&
       BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get()) &&
       BN_mod_add(v.get(), v.get(), e.get(), p.get(), ctx.get());
  if (!ok) return false;
  // Happens for y = 1 and y = p - 1. It is answered here because the power below would be 0, not
  // 1, although x exists.
  if (BN_is_zero(u.get())) return !x_sign;  // x = 0 has no negative encoding
  // x^2 = u / v has a root exactly when u / v is a quadratic residue (Euler's criterion).
  ok = BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) != nullptr &&
       BN_mod_mul(t.get(), u.get(), t.get(), p.get(), ctx.get()) && BN_rshift1(e.get(), p.get()) &&
       BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get());  // (p - 1) / 2 == p >> 1 for odd p
  // The power is 1 for a square and p - 1 for a non-square. Only the existence of x matters, so
  // the root itself is not computed.
  return ok && BN_is_one(t.get());
}

// ---- Payload reading ---------------------------------------------------------------------------

// The payload is first cut into tokens by nlohmann's SAX parser (which sees duplicate keys and the
// exact number form a DOM would hide), then read against the records' shapes.
struct Token {
  // There is no kind for null, booleans, negative numbers or fractions: the tokenizer stops at
  // them.
  enum class Kind : std::uint8_t { object_begin, object_end, array_begin, array_end, key, string, number };
  Kind kind;
  // Set for number tokens only, as text is for keys and strings; the other kinds leave both at
  // their defaults.
  std::uint64_t number = 0;
  std::string text;
};

// No record nests deeper than manifest, file list, file entry.
constexpr std::size_t kMaxDepth = 3;

// The handler for sax_parse. A false from one of these callbacks ends the parse with false, so a
// single unwanted value refuses the whole payload.
class Tokenizer {
 public:
  using json = nlohmann::json;
  explicit Tokenizer(std::vector<Token>& out) : out_(out) {}

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(json::number_integer_t) { return false; }  // only negatives arrive here
  bool number_unsigned(json::number_unsigned_t value) {
    out_.push_back({Token::Kind::number, value, {}});
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t&) { return false; }  // fraction, exponent, > 2^64-1
  // The parser passes its own string by reference, so the text is moved out instead of copied.
  bool string(json::string_t& value) {
    out_.push_back({Token::Kind::string, 0, std::move(value)});
    return true;
  }
  // JSON text has no binary values; the parser's interface asks for the method.
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Token::Kind::object_begin); }
  bool key(json::string_t& value) {
    out_.push_back({Token::Kind::key, 0, std::move(value)});
    return true;
  }
  bool end_object() { return close(Token::Kind::object_end); }
  bool start_array(std::size_t) { return open(Token::Kind::array_begin); }
  bool end_array() { return close(Token::Kind::array_end); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool open(Token::Kind kind) {
    // Objects and arrays count alike: the manifest is level 1, the file list 2, a file entry 3. A
    // fourth level is refused before its token is stored.
    if (++depth_ > kMaxDepth) return false;
    out_.push_back({kind, 0, {}});
    return true;
  }
  bool close(Token::Kind kind) {
    // Cannot fall below zero, because the parser reports an end only for a container whose start
    // was accepted.
    --depth_;
    out_.push_back({kind, 0, {}});
    return true;
  }

  std::vector<Token>& out_;
  std::size_t depth_ = 0;
};

// A cursor over the token list. A failed take or read leaves the position alone, except that the
// 32-bit read has already passed a number that is too large. Callers give up at the first failure,
// so nothing is read again from there.
class TokenReader {
 public:
  explicit TokenReader(std::vector<Token>& tokens) : tokens_(tokens) {}

  // False past the last token, so the take and read methods built on it fail there instead of
  // running over the end.
  bool at(Token::Kind kind) const noexcept { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }
  bool take(Token::Kind kind) noexcept {
    if (!at(kind)) return false;
    ++pos_;
    return true;
  }
  bool done() const noexcept { return pos_ == tokens_.size(); }

  // Moves the text out of its token, so a token's string can be read only once.
  bool read(std::string& out) noexcept {
    if (!at(Token::Kind::string)) return false;
    out = std::move(tokens_[pos_++].text);
    return true;
  }
  bool read(std::uint64_t& out) noexcept {
    if (!at(Token::Kind::number)) return false;
    out = tokens_[pos_++].number;
    return true;
  }
  // Too large a number is refused instead of cut: 4294967297 would otherwise read as 1.
  bool read(std::uint32_t& out) noexcept {
    std::uint64_t wide = 0;
    if (!read(wide) || wide > UINT32_MAX) return false;
    out = static_cast<std::uint32_t>(wide);
    return true;
  }
  // Only valid right after at(Kind::key).
  std::string_view key() noexcept { return tokens_[pos_++].text; }

 private:
  std::vector<Token>& tokens_;
  std::size_t pos_ = 0;
};

// A record reader: kFields names in declared order, read_field(in, index, record).
template <class Reader, class Record>
bool read_record(TokenReader& in, Record& out) {
  // A record may be an array with its fields in declared order or an object with them in any
  // order; both forms need each field exactly once. For PackageInfo, ["ab", 5] and {"size": 5,
  // "sha256": "ab"} give the same record.
  constexpr std::size_t count = Reader::kFields.size();
  if (in.take(Token::Kind::array_begin)) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!Reader::read_field(in, i, out)) return false;
    }
    return in.take(Token::Kind::array_end);
  }
  if (!in.take(Token::Kind::object_begin)) return false;
  // Holds one bit per field index. A record can have at most 31 fields, because 1u << count below
  // must stay within 32 bits.
  std::uint32_t seen = 0;
  while (in.at(Token::Kind::key)) {
    const auto index = Reader::match_field(in.key());
    if (index >= count) return false;  // a key of no field
    const std::uint32_t bit = 1u << index;
    if (seen & bit) return false;  // the same key twice
    seen |= bit;
    if (!Reader::read_field(in, index, out)) return false;
  }
  // With two fields the full mask is (1 << 2) - 1 = 3, and a missing field leaves its bit clear.
  // The token that ended the loop has to be the object's end.
  return seen == (1u << count) - 1 && in.take(Token::Kind::object_end);
}

template <std::size_t N>
std::size_t match_name(const std::array<std::string_view, N>& names, std::string_view key) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == key) return i;
  }
  // One past the last index means no match, which read_record catches with index >= count.
  return N;
}

// In each reader, kFields and read_field share one index. Changing the order in one of them alone
// puts values into the wrong member, and changing both still changes the array form of the record.
struct PackageInfoReader {
  static constexpr std::array<std::string_view, 2> kFields{"sha256", "size"};
  static std::size_t match_field(std::string_view key) noexcept { return match_name(kFields, key); }
  static bool read_field(TokenReader& in, std::size_t index, PackageInfo& out) {
    return index == 0 ? in.read(out.sha256) : in.read(out.size);
  }
};

struct InstallInfoReader {
  static constexpr std::array<std::string_view, 1> kFields{"root"};
  static std::size_t match_field(std::string_view key) noexcept { return match_name(kFields, key); }
  // The index is ignored because read_record can only pass 0 for a single field.
  static bool read_field(TokenReader& in, std::size_t, InstallInfo& out) { return in.read(out.root); }
};

struct FileEntryReader {
  static constexpr std::array<std::string_view, 3> kFields{"path", "size", "sha256"};
  static std::size_t match_field(std::string_view key) noexcept { return match_name(kFields, key); }
  static bool read_field(TokenReader& in, std::size_t index, FileEntry& out) {
    switch (index) {
      case 0: return in.read(out.path);
      case 1: return in.read(out.size);
      default: return in.read(out.sha256);
    }
  }
  static bool read_list(TokenReader& in, std::vector<FileEntry>& out) {
    if (!in.take(Token::Kind::array_begin)) return false;
    // An empty list is accepted at this stage; check_manifest_files refuses it.
    while (!in.take(Token::Kind::array_end)) {
      if (!read_record<FileEntryReader>(in, out.emplace_back())) return false;
    }
    return true;
  }
};

struct ManifestReader {
  static constexpr std::array<std::string_view, 10> kFields{
      "v", "typ", "product", "version", "platform", "format", "package", "install", "files", "issuedAt"};
  static std::size_t match_field(std::string_view key) noexcept { return match_name(kFields, key); }
  static bool read_field(TokenReader& in, std::size_t index, Manifest& out) {
    switch (index) {
      case 0: return in.read(out.v);
      case 1: return in.read(out.typ);
      case 2: return in.read(out.product);
      case 3: return in.read(out.version);
      case 4: return in.read(out.platform);
      case 5: return in.read(out.format);
      case 6: return read_record<PackageInfoReader>(in, out.package);
      case 7: return read_record<InstallInfoReader>(in, out.install);
      case 8: return FileEntryReader::read_list(in, out.files);
      default: return in.read(out.issued_at);
    }
  }
};

// ---- Content checks ----------------------------------------------------------------------------

constexpr std::uint64_t kMaxPackageBytes = 268'435'456;
// 1 GiB for the sum of all listed files, against 256 MiB for the package above. Both limits are
// themselves still allowed.
constexpr std::uint64_t kMaxTotalFileBytes = 1'073'741'824;
constexpr std::size_t kMaxFiles = 2'000;

// Only A to Z are folded; other bytes, those of UTF-8 sequences included, stay as they are.
constexpr char fold_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Hash and equality over ASCII-folded bytes, so duplicate paths are found without folded copies.
struct FoldedHash {
  // Has to fold exactly as FoldedEqual does: paths that compare equal need equal hashes, or the
  // set would miss duplicates.
  std::size_t operator()(std::string_view text) const noexcept {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : text) {
      // The cast keeps a byte above 0x7f from being sign-extended into the upper bits of h.
      h ^= static_cast<unsigned char>(fold_ascii(c));
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    }
    return true;
  }
};

}  // namespace

// The span covers static data, so a pointer found in it stays valid while the program runs.
std::span<const ManifestKey> builtin_manifest_keys() noexcept { return kBuiltinKeys; }

// Gives null for an unknown id and the first match for a repeated one. The pointer leads into the
// caller's keys and is valid no longer than they are.
const ManifestKey* find_manifest_key(std::span<const ManifestKey> keys, std::string_view id) noexcept {
  for (const auto& key : keys) {
    if (key.id == id) return &key;
  }
  return nullptr;
}

// Looks at characters only; an impossible length or leftover bits are found by decode_base64url.
bool is_base64url(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text) {
    if (kBase64urlValue[static_cast<unsigned char>(c)] < 0) return false;
  }
  return true;
}

// Table-driven because the payload runs to a megabyte and libsodium's decoder is built for
// constant time, not speed; the text is public.
std::optional<std::string> decode_base64url(std::string_view text) {
  // Four characters carry three bytes; two or three left over carry one or two more. A single one
  // holds just 6 bits, less than a byte, so no encoding ends that way.
  const std::size_t tail = text.size() % 4;
  if (tail == 1) return std::nullopt;
  std::string out;
  // For 7 characters this is 7 / 4 * 3 + (3 - 1) = 5 bytes.
  out.resize(text.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  auto value = [&](std::size_t i) { return kBase64urlValue[static_cast<unsigned char>(text[i])]; };
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    // A -1 among the four makes the combined value negative, so one test covers them all. It has
    // to come before the shifts, which need valid 6-bit values.
    if ((a | b | c | d) < 0) return std::nullopt;
    // TWFu has the values 19, 22, 5 and 46, which join to the bytes 77, 97 and 110, the text Man.
    const std::uint32_t group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    out[o++] = static_cast<char>(group >> 16);
    out[o++] = static_cast<char>(group >> 8 & 0xff);
    out[o++] = static_cast<char>(group & 0xff);
  }
  if (tail != 0) {
    // Absent characters count as 0, so the whole bytes sit at the same places as in a full group.
    const int a = value(i), b = value(i + 1), c = tail == 3 ? value(i + 2) : 0;
    if ((a | b | c) < 0) return std::nullopt;
    const std::uint32_t group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
    // Leftover bits below the last whole byte must be zero, so each text has one decoding.
    if (tail == 2 && (group & 0xffff) != 0) return std::nullopt;
    // TWE gives Ma. TWF would give the same two bytes with 0x40 left over, and is refused.
    if (tail == 3 && (group & 0xff) != 0) return std::nullopt;
    out[o++] = static_cast<char>(group >> 16);
    if (tail == 3) out[o++] = static_cast<char>(group >> 8 & 0xff);
  }
  return out;
}

// Judges the shape only: field names, types and completeness. Whether the values make sense is
// left to check_manifest.
Result<Manifest> Manifest::deserialize(std::string_view json) {
  try {
    // nlohmann skips a leading byte-order mark; a payload is the JSON value alone.
    if (json.starts_with("\xEF\xBB\xBF")) return fail(InstallerError::manifest_payload);
    std::vector<Token> tokens;
    // A rough guess that saves regrowth; the vector still grows when there are more tokens.
    tokens.reserve(json.size() / 16 + 16);
    Tokenizer tokenizer(tokens);
    // sax_parse is strict by default, so text behind the JSON value fails too.
    if (!nlohmann::json::sax_parse(json.begin(), json.end(), &tokenizer)) return fail(InstallerError::manifest_payload);
    TokenReader in(tokens);
    Manifest manifest;
    if (!read_record<ManifestReader>(in, manifest) || !in.done()) return fail(InstallerError::manifest_payload);
    return manifest;
  } catch (const std::bad_alloc&) {
    // A payload of at most a megabyte that still exhausts memory is refused like a bad one.
    return fail(InstallerError::manifest_payload);
  }
}

Result<Manifest> verify_manifest(std::string_view text, std::span<const ManifestKey> keys,
                                 std::string_view platform) {
  // Comes first, so that no later step works on text of unlimited length.
  if (text.size() > kMaxManifestBytes) return fail(InstallerError::too_large);

  // The signature follows the last dot, and the prefix and key id end at the first two. Any
  // further dot falls into the payload part and fails its base64url check.
  const auto last_dot = text.rfind('.');
  if (last_dot == std::string_view::npos) return fail(InstallerError::manifest_format);
  // The signature covers this text as received, not the decoded payload, so the prefix and the key
  // id are signed too.
  const auto signed_part = text.substr(0, last_dot);
  const auto signature_text = text.substr(last_dot + 1);

  const auto first_dot = signed_part.find('.');
  if (first_dot == std::string_view::npos) return fail(InstallerError::manifest_format);
  const auto prefix = signed_part.substr(0, first_dot);
  const auto rest = signed_part.substr(first_dot + 1);
  const auto second_dot = rest.find('.');
  if (second_dot == std::string_view::npos) return fail(InstallerError::manifest_format);
  const auto key_id = rest.substr(0, second_dot);
  const auto payload_text = rest.substr(second_dot + 1);

  if (prefix != "VP1") return fail(InstallerError::manifest_format);
  if (key_id.empty() || key_id.size() > kMaxKeyIdBytes) return fail(InstallerError::manifest_format);
  if (!valid_key_id_chars(key_id)) return fail(InstallerError::manifest_format);
  if (!is_base64url(payload_text)) return fail(InstallerError::manifest_format);
  if (!is_base64url(signature_text)) return fail(InstallerError::manifest_format);

  const ManifestKey* key = find_manifest_key(keys, key_id);
  if (key == nullptr) return fail(InstallerError::manifest_unknown_key);

  // Can still fail after the character check, on the length or on leftover bits.
  const auto signature = decode_base64url(signature_text);
  if (!signature) return fail(InstallerError::manifest_format);
  // 64 bytes take 86 characters: 84 for the first 63 bytes and 2 for the last.
  if (signature->size() != kSignatureBytes) return fail(InstallerError::manifest_format);

  // A key that is no curve point is reported as an unknown key. libsodium would report it just
  // like a bad signature.
  if (!point_decompresses(key->key)) return fail(InstallerError::manifest_unknown_key);
  // Returns 1 when the library is already initialized, so only a negative result is a failure.
  if (sodium_init() < 0) return fail(InstallerError::manifest_signature);
  // libsodium's verifier is the strict one: S below the group order, A and R not of small order,
  // the recomputed R compared byte for byte.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key->key.data()) != 0) {
    return fail(InstallerError::manifest_signature);
  }

  const auto payload = decode_base64url(payload_text);
  if (!payload) return fail(InstallerError::manifest_format);
  auto manifest = Manifest::deserialize(*payload);
  if (!manifest) return fail(InstallerError::manifest_payload);
  // Passes on the exact error, so a caller can tell a wrong platform from an unsupported format.
  if (auto checked = check_manifest(*manifest, platform); !checked) return std::unexpected(checked.error());
  return manifest;
}

// The first failing check decides the error, so a new order of the checks changes what callers see
// for a manifest with several faults.
Status check_manifest(const Manifest& manifest, std::string_view platform) {
  if (manifest.typ != "orvane-package") return fail(InstallerError::manifest_payload);
  if (manifest.v != 1) return fail(InstallerError::manifest_unsupported);
  const KnownProduct* product = find_product(manifest.product);
  if (product == nullptr) return fail(InstallerError::unknown_product);
  if (manifest.platform != platform) return fail(InstallerError::wrong_platform);
  // An installer package is accepted for Windows and macOS only; vst3 has no such limit.
  if (manifest.format == "installer") {
    if (platform != "windows" && platform != "macos") return fail(InstallerError::unsupported_format);
  } else if (manifest.format != "vst3") {
    return fail(InstallerError::unsupported_format);
  }
  if (!parse_version(manifest.version)) return fail(InstallerError::manifest_payload);
  if (!is_lower_hex_digest(manifest.package.sha256)) return fail(InstallerError::manifest_payload);
  if (manifest.package.size == 0) return fail(InstallerError::manifest_payload);
  if (manifest.package.size > kMaxPackageBytes) return fail(InstallerError::too_large);
  // The root must be the catalog's bundle name, so a manifest cannot choose another folder.
  if (manifest.install.root != product->bundle) return fail(InstallerError::manifest_payload);
  return check_manifest_files(manifest.files, product->bundle);
}

Status check_manifest_files(const std::vector<FileEntry>& files, std::string_view root) {
  // The upper limit is tested before seen reserves room for the list.
  if (files.empty() || files.size() > kMaxFiles) return fail(InstallerError::manifest_payload);

  // The root and its slash: for P.vst3 this is 7, so P.vst3/a passes below, while P.vst3x/a fails
  // because index 6 holds x.
  const std::size_t prefix_size = root.size() + 1;
  // Holds views into the paths of files, so nothing is copied and the list must not change
  // meanwhile.
  std::unordered_set<std::string_view, FoldedHash, FoldedEqual> seen;
  seen.reserve(files.size());
  std::uint64_t total = 0;
  for (const auto& file : files) {
    if (auto path_ok = check_entry_path(file.path); !path_ok) return path_ok;
    const std::string_view path = file.path;
    // The length is tested first, so that the index prefix_size - 1 lies inside the path.
    if (path.size() < prefix_size || !path.starts_with(root) || path[prefix_size - 1] != '/') {
      return fail(InstallerError::manifest_payload);
    }
    if (!is_lower_hex_digest(file.sha256)) return fail(InstallerError::manifest_payload);
    // P.vst3/A and P.vst3/a count as the same path, since they name one file where the file system
    // ignores case.
    if (!seen.insert(path).second) return fail(InstallerError::manifest_payload);
    // Without this test, a sum above 2^64 - 1 would wrap to a small total and pass the limit
    // below.
    if (__builtin_add_overflow(total, file.size, &total)) return fail(InstallerError::too_large);
  }
  if (total > kMaxTotalFileBytes) return fail(InstallerError::too_large);
  return {};
}

namespace {

// One "."-separated piece of a version: 1 to 4 ASCII digits. `pos` moves past the piece and its
// dot, or to npos when the piece was the last one.
std::optional<std::uint32_t> next_version_part(std::string_view text, std::size_t& pos) noexcept {
  // An earlier piece was the last one, so 1.2 fails when its third piece is asked for.
  if (pos == std::string_view::npos) return std::nullopt;
  auto end = text.find('.', pos);
  const auto piece = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  // After a closing dot, pos equals the size of the text, which find and substr still accept; the
  // next piece is then empty and refused.
  pos = end == std::string_view::npos ? std::string_view::npos : end + 1;
  // Four digits keep the value at 9999 or below, so the sum cannot overflow.
  if (piece.empty() || piece.size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    // Leading zeros are accepted: 007 reads as 7.
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) noexcept {
  // The three calls move this one position on, so they must stay separate statements in this
  // order.
  std::size_t pos = 0;
  const auto major = next_version_part(text, pos);
  const auto minor = next_version_part(text, pos);
  const auto patch = next_version_part(text, pos);
  if (!major || !minor || !patch || pos != std::string_view::npos) return std::nullopt;
  return Version{*major, *minor, *patch};
}

}  // namespace orvane::installer
