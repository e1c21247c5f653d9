#include "installer/archive.h"

#include <openssl/evp.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "installer/common.h"
#include "installer/entry_path.h"
#include "installer/placement_step.h"
#include "installer/hashing.h"
#include "installer/text.h"
#include "platform/file_flusher.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace orvane::installer {

namespace {

constexpr std::size_t kMaxEntries = 4'000;
constexpr std::uint64_t kRatioFloor = 1'048'576;
constexpr std::uint64_t kMaxRatio = 200;
constexpr std::size_t kReadSize = 65'536;

std::unexpected<InstallerError> reject(const char* message) noexcept {
  return fail(InstallerError(InstallerError::archive_rejected, message));
}

char fold(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string fold_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold(c);
  return out;
}

// ---- owning wrappers ------------------------------------------------------------------

struct ZipDiscard {
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct ZipSourceFree {
  void operator()(zip_source_t* s) const noexcept { zip_source_free(s); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFree>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

using Fd = platform::UniqueFd;


// ---- the ZIP records the rules look at ------------------------------------------------
// libzip reads the data, but exposes neither the local headers nor where they are, and
// drops fields the rules need (raw names holding NUL, flag bits). So the central directory
// is read here too, and each record is checked against libzip's view of the same entry.

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) noexcept : data_(data) {}
  std::size_t size() const noexcept { return data_.size(); }
  bool has(std::uint64_t offset, std::uint64_t length) const noexcept {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::uint64_t le(std::uint64_t offset, int width) const noexcept {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | data_[offset + static_cast<std::uint64_t>(i)];
    return v;
  }
  std::uint16_t u16(std::uint64_t offset) const noexcept { return static_cast<std::uint16_t>(le(offset, 2)); }
  std::uint32_t u32(std::uint64_t offset) const noexcept { return static_cast<std::uint32_t>(le(offset, 4)); }
  std::uint64_t u64(std::uint64_t offset) const noexcept { return le(offset, 8); }
  std::string_view text(std::uint64_t offset, std::uint64_t length) const noexcept {
    return {reinterpret_cast<const char*>(data_.data() + offset), static_cast<std::size_t>(length)};
  }

 private:
  std::span<const std::uint8_t> data_;
};

constexpr std::uint32_t kLocalMagic = 0x04034b50;
constexpr std::uint32_t kCentralMagic = 0x02014b50;
constexpr std::uint32_t kEndMagic = 0x06054b50;
constexpr std::uint32_t kEnd64Magic = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorMagic = 0x07064b50;
constexpr std::uint32_t kMax32 = 0xffffffffu;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagMaskedHeader = 0x2000;

struct Record {
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0;
  std::uint64_t usize = 0;
  std::uint32_t external = 0;
  std::uint64_t local_offset = 0;
  std::string_view name;  // raw bytes
};

// The ZIP64 extra field's value slot for each field that is at its maximum, in order.
std::optional<std::string_view> zip64_extra(const Bytes& b, std::uint64_t extra, std::uint64_t length) {
  std::uint64_t pos = extra;
  const std::uint64_t end = extra + length;
  while (pos + 4 <= end) {
    const std::uint16_t id = b.u16(pos);
    const std::uint16_t size = b.u16(pos + 2);
    if (pos + 4 + size > end) return std::nullopt;
    if (id == kZip64ExtraId) return b.text(pos + 4, size);
    pos += 4 + size;
  }
  return std::nullopt;
}

std::optional<std::vector<Record>> read_directory_at(const Bytes& b, std::uint64_t end_pos) {
  std::uint64_t count = b.u16(end_pos + 10);
  std::uint64_t cd_size = b.u32(end_pos + 12);
  std::uint64_t cd_offset = b.u32(end_pos + 16);
  std::uint64_t cd_limit = end_pos;
  if (end_pos >= 20 && b.u32(end_pos - 20) == kEnd64LocatorMagic) {
    const std::uint64_t record = b.u64(end_pos - 20 + 8);
    if (!b.has(record, 56) || record > end_pos - 20 || b.u32(record) != kEnd64Magic) return std::nullopt;
    count = b.u64(record + 32);
    cd_size = b.u64(record + 40);
    cd_offset = b.u64(record + 48);
    cd_limit = record;
  }
  if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset) return std::nullopt;
  if (count > kMaxEntries || count * 46 > cd_size) return std::nullopt;

  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(count));
  std::uint64_t pos = cd_offset;
  const std::uint64_t cd_end = cd_offset + cd_size;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + 46 > cd_end || b.u32(pos) != kCentralMagic) return std::nullopt;
    Record r;
    r.made_by = b.u16(pos + 4);
    r.flags = b.u16(pos + 8);
    r.method = b.u16(pos + 10);
    r.crc = b.u32(pos + 16);
    r.csize = b.u32(pos + 20);
    r.usize = b.u32(pos + 24);
    const std::uint64_t name_len = b.u16(pos + 28);
    const std::uint64_t extra_len = b.u16(pos + 30);
    const std::uint64_t comment_len = b.u16(pos + 32);
    r.external = b.u32(pos + 38);
    r.local_offset = b.u32(pos + 42);
    const std::uint64_t next = pos + 46 + name_len + extra_len + comment_len;
    if (next > cd_end) return std::nullopt;
    r.name = b.text(pos + 46, name_len);
    if (r.usize == kMax32 || r.csize == kMax32 || r.local_offset == kMax32) {
      const auto z64 = zip64_extra(b, pos + 46 + name_len, extra_len);
      if (!z64) return std::nullopt;
      std::size_t at = 0;
      for (std::uint64_t* field : {&r.usize, &r.csize, &r.local_offset}) {
        if (*field != kMax32) continue;
        if (at + 8 > z64->size()) return std::nullopt;
        *field = Bytes({reinterpret_cast<const std::uint8_t*>(z64->data()), z64->size()}).u64(at);
        at += 8;
      }
    }
    records.push_back(r);
    pos = next;
  }
  return records;
}

// Same search as libzip: the end record within the archive comment's reach of the end,
// earliest candidate first.
std::optional<std::vector<Record>> read_directory(const Bytes& b) {
  constexpr std::uint64_t kReach = 65'535 + 22 + 20;
  if (b.size() < 22) return std::nullopt;
  for (std::uint64_t pos = b.size() > kReach ? b.size() - kReach : 0; pos + 22 <= b.size(); ++pos) {
    if (b.u32(pos) != kEndMagic) continue;
    if (auto records = read_directory_at(b, pos)) return records;
  }
  return std::nullopt;
}

// Both readers must see the same entries, or the checks below would judge other bytes
// than the ones libzip hands out.
bool agrees_with_libzip(zip_t* za, std::size_t index, const Record& r) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0) return false;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  return (st.valid & ZIP_STAT_SIZE) && st.size == r.usize && (st.valid & ZIP_STAT_COMP_SIZE) &&
         st.comp_size == r.csize && (st.valid & ZIP_STAT_CRC) && st.crc == r.crc &&
         (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == r.method && opsys == (r.made_by >> 8) &&
         attributes == r.external;
}

// Encryption, methods other than stored and deflate, and a local header that disagrees
// with the central directory all make an entry unreadable.
bool local_header_agrees(const Bytes& b, const Record& r) {
  constexpr std::uint16_t kEncryption = kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeader;
  if ((r.flags & kEncryption) != 0 || (r.method != ZIP_CM_STORE && r.method != ZIP_CM_DEFLATE)) return false;
  const std::uint64_t lo = r.local_offset;
  if (!b.has(lo, 30) || b.u32(lo) != kLocalMagic) return false;
  const std::uint16_t flags = b.u16(lo + 6);
  const std::uint16_t method = b.u16(lo + 8);
  const std::uint64_t name_len = b.u16(lo + 26);
  const std::uint64_t extra_len = b.u16(lo + 28);
  if ((flags & kEncryption) != 0 || method != r.method || (flags & kFlagDescriptor) != (r.flags & kFlagDescriptor)) {
    return false;
  }
  if (!b.has(lo + 30, name_len + extra_len) || b.text(lo + 30, name_len) != r.name) return false;
  if (!b.has(lo + 30 + name_len + extra_len, r.csize)) return false;
  if (flags & kFlagDescriptor) return true;  // CRC and sizes follow the data
  std::uint64_t usize = b.u32(lo + 22);
  std::uint64_t csize = b.u32(lo + 18);
  if (usize == kMax32 || csize == kMax32) {
    // A local ZIP64 field holds both sizes.
    const auto z64 = zip64_extra(b, lo + 30 + name_len, extra_len);
    if (!z64 || z64->size() < 16) return false;
    const Bytes f({reinterpret_cast<const std::uint8_t*>(z64->data()), z64->size()});
    usize = f.u64(0);
    csize = f.u64(8);
  }
  return b.u32(lo + 14) == r.crc && csize == r.csize && usize == r.usize;
}

// ---- names ----------------------------------------------------------------------------

constexpr std::array<char16_t, 128> kCp437High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string from_cp437(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() * 3);
  for (char ch : raw) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out.push_back(ch);
      continue;
    }
    const char16_t c = kCp437High[byte - 0x80];
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    } else {
      out.push_back(static_cast<char>(0xe0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
  return out;
}

// The entry's name as text: its bytes when they are UTF-8, else code page 437. A NUL byte
// cannot stand in any file name and would cut the name short wherever it is passed as a
// C string, so such a name is no text at all.
std::optional<std::string> decode_name(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return std::nullopt;
  if (count_scalars(raw)) return std::string(raw);
  return from_cp437(raw);
}

// ---- modes ----------------------------------------------------------------------------

constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kTypeDirectory = 0x4000;
constexpr std::uint32_t kTypeRegular = 0x8000;

std::uint32_t unix_mode(const Record& r) noexcept {
  if (r.external == 0) return 0;
  switch (r.made_by >> 8) {
    case 0:  // MS-DOS: only the directory attribute says anything
      return (r.external & 0x10) ? kTypeDirectory : kTypeRegular;
    default:  // Unix, and any other host that fills the high half
      return r.external >> 16;
  }
}

bool plain_type(std::uint32_t mode) noexcept {
  const std::uint32_t type = mode & kTypeMask;
  return type == 0 || type == kTypeDirectory || type == kTypeRegular;
}

// ---- one extraction -------------------------------------------------------------------
// Two phases. The check reads memory only: the rules that need no entry data, entry by entry in
// archive order up to the first refusal, then the data of the entries before it (inflate, CRC-32,
// SHA-256) spread over the cores. Since it changes nothing it may run while the package hash
// still does. The write then creates the files whose data passed, up to the first entry that
// failed, and reports what handling the entries one after another would: a failure of an entry
// only when every entry before it succeeded (its file written), and the refusal found by the
// rules only when all data did.

// Package pieces are read by as many threads as the machine has cores, up to this.
constexpr unsigned kMaxWorkers = 64;
// Entry data is checked beside the package hash by a quarter of the cores: the check has about
// the hash's work to do, so a few threads end it before the hash does, and more only slow the hash
// itself (bench_install, 64 MiB: the hash took 0.32 s beside 4 checking threads, 0.38 s beside 8).
// With nothing beside it, by every core up to this.
constexpr unsigned kMaxCheckers = 16;
// Files created and written at once: measured with bench_install, 4 threads took about twice as
// long as 16 to write 256 MiB in 2,000 files, 8 about half as long again.
constexpr unsigned kWriteWorkers = 16;
// Folders flushed at once.
constexpr std::size_t kFolderFlushers = 8;

// A file entry that passed every rule decided without its data.
struct FileJob {
  std::size_t index = 0;  // in the archive
  const FileEntry* listed = nullptr;
  std::string target;  // relative to the staging folder, '/'-separated
  // A stored entry is its own bytes in the package: checked and written from there, no copy.
  std::optional<std::span<const std::uint8_t>> stored;
  std::uint32_t crc = 0;
};

// What one thread needs to handle entry data. The libzip reader is opened on the first deflated
// entry only: opening one reads the whole central directory again.
struct Reader {
  zip_t* archive = nullptr;
  ZipArchive owned;
  std::unique_ptr<std::uint8_t[]> buffer;
  Digest digest;

  bool ready_for_data(std::span<const std::uint8_t> package) {
    if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
    if (archive) return true;
    zip_error_t error;
    zip_error_init(&error);
    ZipSource source(zip_source_buffer_create(package.data(), package.size(), 0, &error));
    zip_error_fini(&error);
    if (!source) return false;
    zip_error_init(&error);
    owned.reset(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!owned) return false;
    source.release();  // the archive owns it now
    archive = owned.get();
    return true;
  }
  EVP_MD_CTX* ready_digest() {
    if (!digest) digest.reset(EVP_MD_CTX_new());
    if (digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return nullptr;
    return digest.get();
  }
};

bool sha256_matches(EVP_MD_CTX* digest, const std::string& listed) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  if (EVP_DigestFinal_ex(digest, md.data(), &md_len) != 1) return false;
  return to_hex(std::span(md.data(), md_len)) == listed;
}

// Reads a deflated entry's data through libzip into the reader's buffer and hands each piece to
// `sink` (false: storage_error). The data rules apply to every read; nothing is hashed here.
template <class Sink, class Abandoned>
Status read_deflated(Reader& reader, const FileJob& job, Sink&& sink, const Abandoned& abandoned) {
  ZipFile file(zip_fopen_index(reader.archive, job.index, 0));
  if (!file) return reject("unreadable or encrypted entry");
  const std::uint64_t size = job.listed->size;
  const std::uint64_t limit = size + 1;
  std::uint64_t total = 0;
  std::uint8_t* buffer = reader.buffer.get();
  while (true) {
    // An earlier entry failed: this one no longer matters.
    if (abandoned()) return fail(InstallerError::storage_error);
    const std::uint64_t want = std::min<std::uint64_t>(kReadSize, limit - total);
    const zip_int64_t n = zip_fread(file.get(), buffer, want);
    if (n < 0) {
      // libzip checks the CRC first and the length after it, both once the data ends;
      // a length complaint means the data ended early with a matching CRC.
      if (zip_file_get_error(file.get())->zip_err == ZIP_ER_INCONS && total < size) {
        return reject("entry shorter than declared");
      }
      return reject("corrupt entry");
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > size) return reject("entry larger than declared");
    if (!sink(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)))) {
      return fail(InstallerError::storage_error);
    }
  }
  if (total < size) return reject("entry shorter than declared");
  return {};
}

}  // namespace

struct ArchiveCheck::State {
  State(std::span<const std::uint8_t> package_bytes, const Manifest& listed, ArchiveCheck::Cores cores)
      : cores(cores),
        package(package_bytes),
        bytes(package_bytes),
        manifest(listed),
        index(folded_path_index(manifest.files)),
        prefix(manifest.install.root + '/') {}

  ArchiveCheck::Cores cores;
  std::span<const std::uint8_t> package;
  Bytes bytes;
  Manifest manifest;  // its own copy: the index and the jobs point into it
  FoldedPathIndex index;
  std::string prefix;
  std::atomic<bool> stop{false};

  // The outcome, complete once run() returned.
  Status opened;  // a failure before any entry
  ZipArchive archive;
  std::vector<FileJob> jobs;  // the file entries before the first refusal, in archive order
  Status refusal;             // that refusal
  std::vector<std::optional<InstallerError>> verdicts;  // per job: what its data broke
  std::size_t first_bad = 0;  // the first job whose data failed, or jobs.size()
  std::vector<Reader> readers;  // per thread; the write uses them again

  void run() noexcept {
    try {
      opened = open();
      if (!opened) return;
      rules();
      check_data();
    } catch (...) {
      opened = fail(InstallerError::storage_error);
    }
  }

 private:
  Status open() {
    zip_error_t error;
    zip_error_init(&error);
    ZipSource source(zip_source_buffer_create(package.data(), package.size(), 0, &error));
    zip_error_fini(&error);
    if (!source) return fail(InstallerError::storage_error);
    zip_error_init(&error);
    archive.reset(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) return reject("not a zip archive");
    source.release();  // the archive owns it now

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return reject("not a zip archive");
    if (static_cast<std::uint64_t>(count) > kMaxEntries) return reject("too many entries");
    records = read_directory(bytes);
    if (!records || records->size() != static_cast<std::size_t>(count)) return reject("not a zip archive");
    for (std::size_t i = 0; i < records->size(); ++i) {
      if (!agrees_with_libzip(archive.get(), i, (*records)[i])) return reject("not a zip archive");
    }
    return {};
  }

  void rules() {
    seen.reserve(records->size());
    jobs.reserve(records->size());
    for (std::size_t i = 0; i < records->size() && !stop.load(std::memory_order_relaxed); ++i) {
      auto checked = entry(i, (*records)[i]);
      if (!checked) {
        refusal = fail(checked.error());
        break;
      }
      if (*checked) jobs.push_back(std::move(**checked));
    }
  }

  // The rules of one entry that need no data: a job for a file entry, nothing for a folder.
  Result<std::optional<FileJob>> entry(std::size_t i, const Record& r) {
    if (!local_header_agrees(bytes, r)) return reject("unreadable or encrypted entry");
    if (!ZipFile(zip_fopen_index(archive.get(), i, 0))) return reject("unreadable or encrypted entry");

    const auto name = decode_name(r.name);
    if (!name) return reject("entry name is not valid text");
    const bool directory = !name->empty() && name->back() == '/';
    std::string_view trimmed = *name;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    if (auto status = check_entry_path(trimmed); !status) return fail(status.error());

    std::string folded = fold_ascii(trimmed);
    if (!seen.insert(folded).second) return reject("duplicate entry");
    if (!plain_type(unix_mode(r))) return reject("special file");

    if (directory) {
      if (trimmed == manifest.install.root || holds_listed_file(folded)) return std::nullopt;
      return reject("directory not in manifest");
    }

    const auto found = index.find(folded);
    if (found == index.end()) return reject("file not in manifest");
    const FileEntry& listed = *found->second;
    if (listed.path != trimmed) return reject("name differs from manifest");
    if (r.usize != listed.size) return reject("size differs from manifest");
    if (r.usize >= kRatioFloor && r.usize / std::max<std::uint64_t>(r.csize, 1) > kMaxRatio) {
      return reject("compression ratio");
    }
    // A verified manifest lists nothing outside the root; never write such a path anyway.
    if (!trimmed.starts_with(prefix)) return reject("file not in manifest");
    FileJob job{i, &listed, std::string(trimmed.substr(prefix.size())), std::nullopt, r.crc};
    if (r.method == ZIP_CM_STORE && r.csize == r.usize) {
      // Where libzip reads it too: past the local header, whose fields local_header_agrees checked.
      const std::uint64_t at = r.local_offset + 30 + bytes.u16(r.local_offset + 26) + bytes.u16(r.local_offset + 28);
      job.stored = package.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(r.csize));
    }
    return job;
  }

  // Whether `folded` followed by '/' begins some listed path: the folders of listed files,
  // gathered once so each directory entry costs one look-up.
  bool holds_listed_file(const std::string& folded) {
    if (!folders) {
      folders.emplace();
      for (const auto& [path, entry] : index) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
          folders->insert(path.substr(0, slash));
        }
      }
    }
    return folders->contains(folded);
  }

  // The data of every job, on as many threads as there are cores; jobs after one that failed are
  // left alone, as they would never be reached.
  void check_data() {
    const std::size_t n = jobs.size();
    verdicts.assign(n, std::nullopt);
    first_bad = n;
    if (n == 0) return;
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    // All but the one that the hash, or the caller, keeps busy meanwhile.
    const unsigned share = cores == ArchiveCheck::Cores::all ? cpus - 1 : cpus / 4;
    const std::size_t wanted = std::min<std::size_t>({kMaxCheckers, std::max(2u, share), n});
    readers.resize(std::max<std::size_t>(wanted, kWriteWorkers));
    readers[0].archive = archive.get();
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> stop_after{n};
    const auto work = [&](Reader& reader) noexcept {
      for (;;) {
        const std::size_t j = next.fetch_add(1);
        if (j >= n || j > stop_after.load() || stop.load(std::memory_order_relaxed)) break;
        Status verdict;
        try {
          verdict = check_one(reader, jobs[j], [&] { return stop_after.load(std::memory_order_relaxed) < j || stop.load(std::memory_order_relaxed); });
        } catch (...) {
          verdict = fail(InstallerError::storage_error);
        }
        if (verdict) continue;
        std::lock_guard lock(mutex);
        verdicts[j] = verdict.error();
        if (j < first_bad) {
          first_bad = j;
          stop_after.store(j);
        }
      }
    };
    // The write inflates deflated entries again on more threads: their readers are opened here,
    // while the package hash still runs, rather than after it.
    const bool deflated = std::ranges::any_of(jobs, [](const FileJob& job) { return !job.stored; });
    std::atomic<std::size_t> next_reader{wanted};
    const auto work_then_open = [&](Reader& reader) noexcept {
      work(reader);
      while (deflated && !stop.load(std::memory_order_relaxed)) {
        const std::size_t r = next_reader.fetch_add(1);
        if (r >= readers.size()) break;
        try {
          (void)readers[r].ready_for_data(package);
        } catch (...) {
          // The write opens it then.
        }
      }
    };
    std::vector<std::jthread> pool;  // joined before the state above goes away
    try {
      for (std::size_t t = 1; t < wanted; ++t) pool.emplace_back(work_then_open, std::ref(readers[t]));
    } catch (...) {
      // Fewer threads only make it slower.
    }
    work_then_open(readers[0]);
  }

  template <class Abandoned>
  Status check_one(Reader& reader, const FileJob& job, const Abandoned& abandoned) {
    EVP_MD_CTX* digest = reader.ready_digest();
    if (!digest) return fail(InstallerError::storage_error);
    if (job.stored) {
      const auto data = *job.stored;
      // The CRC as libzip would check it.
      if (crc32_z(crc32_z(0, nullptr, 0), data.data(), data.size()) != job.crc) return reject("corrupt entry");
      if (EVP_DigestUpdate(digest, data.data(), data.size()) != 1) return fail(InstallerError::storage_error);
    } else {
      if (!reader.ready_for_data(package)) return fail(InstallerError::storage_error);
      auto read = read_deflated(
          reader, job, [&](std::span<const std::uint8_t> piece) { return EVP_DigestUpdate(digest, piece.data(), piece.size()) == 1; },
          abandoned);
      if (!read) return read;
    }
    if (!sha256_matches(digest, job.listed->sha256)) return reject("file hash differs from manifest");
    return {};
  }

  std::optional<std::vector<Record>> records;
  std::unordered_set<std::string> seen;
  std::optional<std::unordered_set<std::string>> folders;
};

std::unique_ptr<ArchiveCheck> ArchiveCheck::start(std::span<const std::uint8_t> package, const Manifest& manifest,
                                                   Cores cores) {
  if (manifest.format == "installer" || package.empty()) return nullptr;
  try {
    auto check = std::unique_ptr<ArchiveCheck>(new ArchiveCheck(std::make_unique<State>(package, manifest, cores)));
    State* state = check->state_.get();
    check->thread_ = std::thread([state] { state->run(); });
    return check;
  } catch (...) {
    return nullptr;  // checked when it is written instead
  }
}

ArchiveCheck::ArchiveCheck(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

ArchiveCheck::~ArchiveCheck() {
  state_->stop = true;
  if (thread_.joinable()) thread_.join();
}

bool ArchiveCheck::checks(std::span<const std::uint8_t> package, const Manifest& manifest) const noexcept {
  const State& s = *state_;
  if (s.package.data() != package.data() || s.package.size() != package.size()) return false;
  if (s.manifest.install.root != manifest.install.root || s.manifest.files.size() != manifest.files.size()) return false;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const FileEntry& a = s.manifest.files[i];
    const FileEntry& b = manifest.files[i];
    if (a.path != b.path || a.size != b.size || a.sha256 != b.sha256) return false;
  }
  return true;
}

ArchiveCheck::State& ArchiveCheck::finished() {
  if (thread_.joinable()) thread_.join();
  return *state_;
}

namespace {

// Writes what the check let through into the staging folder held open.
class Extraction {
 public:
  Extraction(ArchiveCheck::State& check, const platform::Folder& staging, const InstallProgress& progress)
      : check_(check), staging_(staging), progress_(progress) {}

  // On success `written` (when given) gets the stored entries' files with their bytes in the package.
  Status run(WrittenContents* written) {
    if (!check_.opened) return check_.opened;
    const std::size_t limit = check_.first_bad;
    const auto& jobs = check_.jobs;
    if (auto wrote = write_files(limit); !wrote) return wrote;
    if (limit < jobs.size()) {
      // A deflated entry's file is made before its data is read, so making it can fail first.
      const InstallerError& broken = *check_.verdicts[limit];
      const FileJob& job = jobs[limit];
      if (!job.stored && broken.detail() != std::string_view("unreadable or encrypted entry")) {
        placement_step(PlacementStep::file);
        if (!create_target(job.target)) return fail(InstallerError::storage_error);
      }
      return fail(broken);
    }
    // Every folder below the staging folder, and the staging folder itself, holds its entries on
    // disk too before anything takes the bundle's name.
    if (!flusher_.finish()) return fail(InstallerError::storage_error);
    if (!flush_folders()) return fail(InstallerError::storage_error);
    if (!check_.refusal) return check_.refusal;
    if (files_done_ != check_.manifest.files.size()) return reject("manifest file missing from package");
    if (written) {
      for (const auto& job : jobs) {
        if (job.stored) written->insert_or_assign(job.target, *job.stored);
      }
    }
    return {};
  }

 private:
  // Writes the first `limit` jobs, whose data passed; the first failure in archive order is the
  // result. Progress is reported on this thread, once per file, in archive order.
  Status write_files(std::size_t limit) {
    const auto& jobs = check_.jobs;
    // The folders of the files, and of the first failing deflated entry's file, made once each.
    std::size_t with_folders = limit;
    if (limit < jobs.size() && !jobs[limit].stored) ++with_folders;
    if (with_folders == 0) return {};
    // A file written where another job needs a folder fails one way or the other depending on
    // which comes first; such an archive is handled strictly in order, each file finding its folder.
    // So is one with more folders than can be held open beside the files being written.
    sequential_ = shares_file_and_folder_names(jobs, with_folders) ||
                  folders_of(with_folders).size() > platform::open_files_limit() / 4;
    if (!sequential_) {
      placement_step(PlacementStep::file);
      if (!make_folders(with_folders)) return fail(InstallerError::storage_error);
    }
    if (limit == 0) return {};
    const std::size_t wanted = sequential_ ? 1 : std::min<std::size_t>(kWriteWorkers, limit);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> done(limit, 0);  // guarded by mutex
    std::size_t failed_job = limit;            // guarded by mutex; the earliest failed job
    std::optional<InstallerError> failure;     // guarded by mutex
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> stop_after{limit};  // a job after a failed one is not started, or abandoned
    std::size_t running = 0;                     // guarded by mutex

    const auto work = [&](Reader& reader) noexcept {
      for (;;) {
        const std::size_t j = next.fetch_add(1);
        if (j >= limit || j > stop_after.load()) break;
        Status wrote;
        try {
          wrote = write_file(reader, jobs[j], [&] { return stop_after.load(std::memory_order_relaxed) < j; });
        } catch (...) {
          wrote = fail(InstallerError::storage_error);
        }
        std::lock_guard lock(mutex);
        if (wrote) {
          done[j] = 1;
        } else if (j < failed_job) {
          failed_job = j;
          failure = wrote.error();
          stop_after.store(j);
        }
        changed.notify_all();
      }
      std::lock_guard lock(mutex);
      --running;
      changed.notify_all();
    };

    std::size_t reported = 0;
    const auto report_ready = [&](std::unique_lock<std::mutex>& lock) {
      std::size_t ready = reported;
      while (ready < limit && done[ready]) ++ready;
      if (ready == reported) return false;
      lock.unlock();
      for (; reported < ready; ++reported) report_file();
      lock.lock();
      return true;
    };
    auto& readers = check_.readers;
    if (readers.size() < wanted) readers.resize(wanted);
    {
      std::vector<std::jthread> pool;  // joined before the state above goes away
      {
        std::lock_guard lock(mutex);
        running = wanted;
      }
      std::size_t started = 0;
      try {
        for (; started < wanted; ++started) pool.emplace_back(work, std::ref(readers[started]));
      } catch (...) {
        // Fewer threads only make it slower; the ones that did start may be done already.
        std::lock_guard lock(mutex);
        running -= wanted - started;
      }
      if (started == 0) {
        running = 1;
        work(readers[0]);
      }
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return running == 0 || (reported < limit && done[reported]); });
        if (report_ready(lock)) continue;
        if (running == 0) break;
      }
    }
    if (failure) return fail(*failure);
    return {};
  }

  // Every folder the first `count` jobs write into; in sorted order a folder comes after its parent.
  std::set<std::string> folders_of(std::size_t count) const {
    std::set<std::string> wanted;
    for (std::size_t j = 0; j < count; ++j) {
      const std::string& target = check_.jobs[j].target;
      for (auto slash = target.rfind('/'); slash != std::string::npos && slash > 0;
           slash = target.rfind('/', slash - 1)) {
        if (!wanted.insert(target.substr(0, slash)).second) break;  // its ancestors are in already
      }
    }
    return wanted;
  }

  // The folders of the first `count` jobs, parents first, each made once and held.
  bool make_folders(std::size_t count) {
    for (const auto& relative : folders_of(count)) {
      const auto slash = relative.rfind('/');
      const platform::Folder* parent = &staging_;
      if (slash != std::string::npos) parent = &folders_.at(relative.substr(0, slash));
      auto made = parent->open_folders_creating(slash == std::string::npos ? relative : relative.substr(slash + 1));
      if (!made) return false;
      folders_.emplace(relative, std::move(*made));
    }
    return true;
  }

  // Flushed through the held folders, like everything else written there; only a handful.
  bool flush_folders() {
    // Each waits for the disk on its own; together they wait once.
    std::vector<const platform::Folder*> all;
    all.reserve(folders_.size() + 1);
    for (const auto& [relative, folder] : folders_) all.push_back(&folder);
    // Files that found their folders one by one leave them to be opened again here, one at a
    // time each, so that no more are open at once than flushing threads.
    std::vector<std::string> reopened;
    if (sequential_) {
      const auto wanted = folders_of(check_.jobs.size());
      reopened.assign(wanted.begin(), wanted.end());
    }
    const std::size_t count = all.size() + reopened.size() + 1;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto flush = [&]() noexcept {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
        if (i < all.size()) {
          if (!all[i]->flush()) failed = true;
        } else if (i < all.size() + reopened.size()) {
          const auto folder = staging_.open_folders_creating(reopened[i - all.size()]);
          if (!folder || !folder->flush()) failed = true;
        } else if (!staging_.flush()) {
          failed = true;
        }
      }
    };
    {
      std::vector<std::jthread> pool;
      try {
        for (std::size_t t = 1; t < std::min<std::size_t>(kFolderFlushers, count); ++t) pool.emplace_back(flush);
      } catch (...) {
        // Fewer threads only make it slower.
      }
      flush();
    }
    return !failed;
  }

  // Whether an output path among the first `count` jobs is, ignoring ASCII case, a folder on
  // another one's path.
  static bool shares_file_and_folder_names(const std::vector<FileJob>& jobs, std::size_t count) {
    std::unordered_set<std::string> folders;
    std::vector<std::string> files;
    files.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
      std::string path = fold_ascii(jobs[j].target);
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        folders.insert(path.substr(0, slash));
      }
      files.push_back(std::move(path));
    }
    return std::ranges::any_of(files, [&](const std::string& f) { return folders.contains(f); });
  }

  // Every step goes through a held folder and never through a link, so a folder renamed or
  // swapped for a link meanwhile cannot send the file anywhere else.
  std::optional<Fd> create_target(const std::string& target) {
    const auto slash = target.rfind('/');
    const std::string_view leaf = slash == std::string::npos ? std::string_view(target) : std::string_view(target).substr(slash + 1);
    if (slash == std::string::npos) {
      auto created = staging_.create_new_file(leaf);
      if (!created) return std::nullopt;
      return Fd(*created);
    }
    const std::string parent = target.substr(0, slash);
    if (!sequential_) {
      const auto held = folders_.find(parent);
      if (held == folders_.end()) return std::nullopt;
      auto created = held->second.create_new_file(leaf);
      if (!created) return std::nullopt;
      return Fd(*created);
    }
    const auto folder = staging_.open_folders_creating(parent);
    if (!folder) return std::nullopt;
    auto created = folder->create_new_file(leaf);
    if (!created) return std::nullopt;
    return Fd(*created);
  }

  // A job whose data passed the check: written from the package (stored) or inflated again.
  template <class Abandoned>
  Status write_file(Reader& reader, const FileJob& job, const Abandoned& abandoned) {
    if (job.stored) {
      placement_step(PlacementStep::file);
      auto out = create_target(job.target);
      if (!out) return fail(InstallerError::storage_error);
      if (!platform::write_all(out->get(), *job.stored)) return fail(InstallerError::storage_error);
      flusher_.add(std::move(*out));
      return {};
    }
    if (!reader.ready_for_data(check_.package)) return fail(InstallerError::storage_error);
    placement_step(PlacementStep::file);
    auto target = create_target(job.target);
    if (!target) return fail(InstallerError::storage_error);
    Fd out(std::move(*target));
    // The same bytes as the check hashed: inflating the same input gives the same output, and
    // libzip checks the CRC once more.
    auto read = read_deflated(
        reader, job, [&](std::span<const std::uint8_t> piece) { return static_cast<bool>(platform::write_all(out.get(), piece)); },
        abandoned);
    if (!read) return read;
    // The flusher's threads start the write-back while the other entries are still being written.
    flusher_.add(std::move(out));
    return {};
  }

  void report_file() {
    ++files_done_;
    if (progress_) {
      const std::size_t n = std::max<std::size_t>(check_.manifest.files.size(), 1);
      progress_(static_cast<float>(files_done_) * 0.9f / static_cast<float>(n));
    }
  }

  ArchiveCheck::State& check_;
  const platform::Folder& staging_;
  const InstallProgress& progress_;
  // Outlives the writers; on a failure its destructor still waits for the files handed over.
  platform::FileFlusher flusher_;
  std::map<std::string, platform::Folder> folders_;  // below the staging folder, by relative path
  bool sequential_ = false;
  std::size_t files_done_ = 0;
};

constexpr std::size_t kReadPiece = 4 << 20;

}  // namespace

FoldedPathIndex folded_path_index(std::span<const FileEntry> files) {
  FoldedPathIndex index;
  index.reserve(files.size());
  for (const FileEntry& entry : files) index.emplace(fold_ascii(entry.path), &entry);
  return index;
}

Status extract_package(std::span<const std::uint8_t> package, const Manifest& manifest,
                       const std::filesystem::path& staging, const InstallProgress& progress) {
  const auto folder = platform::Folder::open(staging);
  if (!folder) return fail(InstallerError::storage_error);
  return extract_package(package, manifest, *folder, progress);
}

Status extract_package(std::span<const std::uint8_t> package, const Manifest& manifest,
                       const platform::Folder& staging, const InstallProgress& progress, WrittenContents* written,
                       ArchiveCheck* check) {
  std::unique_ptr<ArchiveCheck::State> own;
  ArchiveCheck::State* state = nullptr;
  if (check != nullptr && check->checks(package, manifest)) {
    state = &check->finished();
  } else {
    try {
      // Nothing else runs meanwhile.
      own = std::make_unique<ArchiveCheck::State>(package, manifest, ArchiveCheck::Cores::all);
    } catch (...) {
      return fail(InstallerError::storage_error);
    }
    own->run();
    state = own.get();
  }
  Status outcome = Extraction(*state, staging, progress).run(written);
  // The readers' copies of the directory are no longer needed.
  state->readers.clear();
  return outcome;
}

namespace {

Result<PackageBytes> read_open_package(platform::FsResult<platform::ReadFile> in, std::uint64_t expected_size,
                                       const std::atomic<bool>* cancel, const Manifest* check_against);

}  // namespace

Result<PackageBytes> read_package(const std::filesystem::path& path, std::uint64_t expected_size,
                                  const std::atomic<bool>* cancel, const Manifest* check_against) {
  if (expected_size == 0 || expected_size > kMaxPackageBytes) return fail(InstallerError::too_large);
  const auto listed = platform::metadata_no_follow(path);
  if (!listed) return fail(InstallerError::storage_error);
  if (listed->type != platform::EntryType::file || listed->size != expected_size) {
    return fail(InstallerError::size_mismatch);
  }
  // No links followed, and never blocked on a FIFO swapped in after the check.
  return read_open_package(platform::open_read(path), expected_size, cancel, check_against);
}

Result<PackageBytes> read_package(const platform::Folder& folder, std::string_view name, std::uint64_t expected_size,
                                  const Manifest* check_against) {
  if (expected_size == 0 || expected_size > kMaxPackageBytes) return fail(InstallerError::too_large);
  const auto meta = folder.metadata(name);
  if (!meta) return fail(InstallerError::storage_error);
  if (meta->type != platform::EntryType::file || meta->size != expected_size) return fail(InstallerError::size_mismatch);
  return read_open_package(folder.open_read(name), expected_size, nullptr, check_against);
}

namespace {

Result<PackageBytes> read_open_package(platform::FsResult<platform::ReadFile> in, std::uint64_t expected_size,
                                       const std::atomic<bool>* cancel, const Manifest* check_against) {
  if (!in) {
    return fail(in.error() == platform::FsError::other ? InstallerError::size_mismatch : InstallerError::storage_error);
  }

  const auto size = static_cast<std::size_t>(expected_size);
  std::unique_ptr<std::uint8_t[]> bytes;
  const std::size_t pieces = (size + kReadPiece - 1) / kReadPiece;
  std::vector<std::uint8_t> state;  // per piece: 0 pending, 1 read, 2 failed; guarded by `mutex`
  try {
    // Not zeroed: every byte is read over, and a fresh page is faulted in by the thread reading it.
    bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    state.resize(pieces, 0);
  } catch (...) {
    return fail(InstallerError::storage_error);
  }

  // A few threads read the pieces in order while this one hashes each piece as it lands; the hash
  // is the slower of the two, so it ends soon after the last piece is read.
  std::mutex mutex;
  std::condition_variable landed;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> read_failed{false};
  std::atomic<bool> ended_early{false};
  std::atomic<std::size_t> pieces_read{0};
  bool cancelled = false;
  const auto read_pieces = [&]() noexcept {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1);
      if (i >= pieces) return;
      // A claimed piece is always marked, so the hash never waits for a piece nobody reads.
      const std::size_t at = i * kReadPiece;
      const std::size_t length = std::min(kReadPiece, size - at);
      std::size_t done = 0;
      std::uint8_t outcome = 1;
      while (done < length) {
        const auto n = in->read_at(std::span(bytes.get() + at + done, length - done), at + done);
        if (!n || *n == 0) {
          (n ? ended_early : read_failed) = true;
          outcome = 2;
          break;
        }
        done += *n;
      }
      if (outcome == 2) stop = true;
      if (outcome == 1) pieces_read.fetch_add(1);
      {
        std::lock_guard lock(mutex);
        state[i] = outcome;
      }
      landed.notify_all();
    }
  };

  Sha256 sha;
  // Started once every byte is in memory, on the cores the hash leaves idle; it must go before
  // the bytes do, and it never writes.
  std::unique_ptr<ArchiveCheck> check;
  {
    std::vector<std::jthread> pool;  // joined before the buffers above can go
    try {
      const std::size_t hardware = std::max(2u, std::thread::hardware_concurrency());
      const std::size_t readers = std::min<std::size_t>({kMaxWorkers, hardware - 1, pieces});
      for (std::size_t t = 0; t < readers; ++t) pool.emplace_back(read_pieces);
    } catch (...) {
      // Fewer threads only make it slower.
    }
    if (pool.empty()) read_pieces();
    for (std::size_t i = 0; i < pieces; ++i) {
      std::uint8_t outcome = 0;
      {
        std::unique_lock lock(mutex);
        landed.wait(lock, [&] { return state[i] != 0; });
        outcome = state[i];
      }
      if (outcome != 1) break;
      if (cancel != nullptr && cancel->load()) {
        cancelled = true;
        break;
      }
      if (check_against != nullptr && !check && pieces_read.load() == pieces) {
        check = ArchiveCheck::start({bytes.get(), size}, *check_against);
        check_against = nullptr;  // once, even when it could not start
      }
      const std::size_t at = i * kReadPiece;
      sha.update({bytes.get() + at, std::min(kReadPiece, size - at)});
    }
    stop = true;
  }
  if (cancelled) return fail(InstallerError::cancelled);
  if (read_failed) return fail(InstallerError::storage_error);
  if (ended_early) return fail(InstallerError::size_mismatch);
  // One byte past the expected end only shows whether the file grew.
  std::uint8_t extra = 0;
  const auto grew = in->read_at(std::span(&extra, 1), expected_size);
  if (!grew) return fail(InstallerError::storage_error);
  if (*grew > 0) return fail(InstallerError::size_mismatch);
  auto digest = sha.finish();
  if (!digest) return fail(InstallerError::storage_error);
  return PackageBytes(std::move(bytes), size, std::move(*digest), std::move(check));
}

}  // namespace

}  // namespace orvane::installer
