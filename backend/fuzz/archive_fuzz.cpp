// Unpacks arbitrary bytes as a bundle package. The first byte picks the manifest: odd
// derives one from the archive's own entries (names, sizes, hashes) so the data checks
// and the writing run; even uses a fixed one, so the refusals run.

#include <openssl/evp.h>
#include <stdlib.h>
#include <zip.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "installer/archive.h"
#include "installer/common.h"

namespace {

using namespace orvane::installer;

// Bounds the hashing work per entry to 1 MiB, both by the size the archive declares and by the
// bytes actually read.
constexpr std::uint64_t kMaxEntryBytes = 1 << 20;

// Closes the archive without writing anything back.
struct ZipDiscard {
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

// The fields both kinds of manifest share; the file list stays empty for the caller to fill.
Manifest base_manifest() {
  Manifest m;
  m.v = 1;
  m.typ = "orvane-package";
  m.product = "brivel";
  m.version = "1.0.0";
  m.platform = "windows";
  m.format = "vst3";
  m.install.root = "Brivel.vst3";
  return m;
}

// Hashes an entry's unpacked bytes. An entry that cannot be opened gets 64 zeros, and a read error
// ends the loop, leaving the hash of what was read so far.
std::string sha256_of(zip_t* za, zip_uint64_t index) {
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(za, index, 0));
  if (!file) return std::string(64, '0');
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::array<std::uint8_t, 4096> buf{};
  std::uint64_t total = 0;
  zip_int64_t n;
  // The total is tested as well because an entry may unpack to more than its declared size, which
  // is all the caller has checked.
  while ((n = zip_fread(file.get(), buf.data(), buf.size())) > 0 && total < kMaxEntryBytes) {
    total += static_cast<std::uint64_t>(n);
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  std::array<std::uint8_t, 32> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md.data(), &len);
  return to_hex(md);
}

// The archive's file entries as libzip names them, listed as the manifest would.
void derive_files(std::span<const std::uint8_t> bytes, Manifest& m) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so bytes must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!src) return;
  // On success the archive owns the source and frees it; only when opening fails must it be freed
  // by hand.
  std::unique_ptr<zip_t, ZipDiscard> za(zip_open_from_source(src, ZIP_RDONLY, nullptr));
  if (!za) {
    zip_source_free(src);
    return;
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  // At most 64 entries are listed, which keeps a single input from taking too long.
  for (zip_int64_t i = 0; i < count && i < 64; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !st.name) continue;
    std::string name = st.name;
    // A trailing slash marks a folder, and the manifest lists only files.
    if (name.empty() || name.back() == '/') continue;
    // An entry declared larger than the limit is still listed with its size, but gets 64 zeros in
    // place of a computed hash.
    m.files.push_back({name, st.size, st.size <= kMaxEntryBytes ? sha256_of(za.get(), static_cast<zip_uint64_t>(i))
                                                                 : std::string(64, '0')});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The selector byte is not part of the archive, so a one-byte input unpacks an empty one.
  const std::span<const std::uint8_t> archive(data + 1, size - 1);
  Manifest manifest = base_manifest();
  // Only the lowest bit counts: 0x31 derives the manifest from the archive, 0x30 takes the fixed
  // one.
  if (data[0] & 1) {
    derive_files(archive, manifest);
  } else {
    manifest.files.push_back({"Brivel.vst3/Contents/x86_64-win/Brivel.vst3", 3, std::string(64, 'a')});
    manifest.files.push_back({"Brivel.vst3/Contents/Resources/a.txt", 0,
                              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"});
  }

  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/archive-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) return 0;
  const std::filesystem::path parent = tmpl;
  // Staging sits one level below the fresh folder, so a path that climbs one step, such as "../x",
  // would land beside it and be caught by the loop at the end.
  const std::filesystem::path staging = parent / "staging";
  std::error_code ec;
  std::filesystem::create_directory(staging, ec);
  float last = 0;
  (void)extract_package(archive, manifest, staging, [&](float f) {
    if (f < last || f > 0.9f) __builtin_trap();  // progress only grows, never past 0.9
    last = f;
  });
  // Every written path stays inside the staging folder.
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    if (entry.path() != staging) __builtin_trap();
  }
  // Each run makes its own folder, so without this a long session would fill /tmp.
  std::filesystem::remove_all(parent, ec);
  return 0;
}
