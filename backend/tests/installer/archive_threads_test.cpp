// Work split across threads gives what doing it in one pass gives: the package read in pieces is
// the file byte for byte, and whatever entry finishes first, the outcome, the progress values and
// the files written are those of handling the entries one after another.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/archive.h"
#include "installer/common.h"
#include "platform/fs.h"
#include "support/manifest_signer.h"
#include "support/test_roots.h"
#include "support/zip_writer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

struct Listed {
  std::string path;  // below the root
  std::string data;
};

using test::sha256_hex;

// Adds the root folder to each name, so "Contents/big.bin" can serve both as the listed path and
// as the path below staging.
Manifest manifest_of(const std::vector<Listed>& files) {
  Manifest m = test::sample_manifest(0);
  for (const auto& f : files) m.files.push_back({"Brivel.vst3/" + f.path, f.data.size(), sha256_hex(f.data)});
  return m;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Several MiB: takes far longer to check and write than a small entry after it.
std::string large_data(char seed) {
  // 6 << 20 is 6,291,456 bytes.
  std::string out(6 << 20, '\0');
  unsigned x = static_cast<unsigned char>(seed);
  for (char& c : out) {
    // A fixed recurrence whose unsigned overflow wraps by definition, so the same seed gives the
    // same bytes on every run. The top eight bits are used as the output.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Stored entries need no decompression, so the time an entry takes follows the size of its data.
ZipEntry stored(const std::string& path, std::string data) {
  return {.name = "Brivel.vst3/" + path, .data = std::move(data), .method = test::kZipStored};
}

TEST(ExtractOrder, TheFirstFailingEntryInArchiveOrderDecides) {
  const std::string big = large_data('a');
  std::string big_tampered = big;
  // Flips one bit in the middle. The size stays equal and the entry carries a CRC for the changed
  // data, so only the manifest's hash reveals it.
  big_tampered[big.size() / 2] ^= 1;
  const std::string small = "small data";
  const std::vector<Listed> big_and_small{{"Contents/big.bin", big}, {"Contents/small.bin", small}};

  // The first three rows put a slow entry before one that is decided quickly, so taking the first
  // failure to finish would give the wrong message, or lose the large good file. The last row
  // places a listed, intact file after the broken rule: it must not be written either.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::vector<Listed> listed;
    const char* expected;
    // Also sets how many progress reports are expected, so it has to name all files before the
    // failing entry.
    std::vector<std::string> written;  // whole, as listed
    // Entries that must not reach the disk. A file refused for its own data is in neither list, as
    // this test does not fix whether it stays behind.
    std::vector<std::string> absent;
  } cases[] = {
      {"large entry with a wrong hash before a quickly failing one",
       {stored("Contents/big.bin", big_tampered), [&] {
          auto e = stored("Contents/small.bin", small);
          e.crc = 0xdeadbeef;
          return e;
        }()},
       big_and_small, "file hash differs from manifest", {}, {}},
      {"large corrupt entry before one that breaks a rule without its data",
       {[&] {
          auto e = stored("Contents/big.bin", big);
          e.crc = 0xdeadbeef;
          return e;
        }(),
        stored("Contents/extra.dll", small)},
       {{"Contents/big.bin", big}}, "corrupt entry", {}, {"Contents/extra.dll"}},
      {"large good entry finishing after a later one failed",
       {stored("Contents/big.bin", big), stored("Contents/small.bin", "small DATA")},
       big_and_small, "file hash differs from manifest", {"Contents/big.bin"}, {}},
      {"good entries before a rule broken without data",
       {stored("Contents/big.bin", big), stored("Contents/small.bin", small), stored("Contents/other.bin", small),
        stored("Contents/after.bin", small)},
       {{"Contents/big.bin", big}, {"Contents/small.bin", small}, {"Contents/after.bin", small}},
       "file not in manifest", {"Contents/big.bin", "Contents/small.bin"},
       {"Contents/other.bin", "Contents/after.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and is made
    // anew for each row.
    char tmpl[] = "/tmp/archive-order-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path staging = tmpl;
    const Manifest manifest = manifest_of(c.listed);
    std::vector<float> progress;
    const auto status =
        extract_package(test::make_zip(c.entries), manifest, staging, [&](float f) { progress.push_back(f); });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), InstallerError::archive_rejected);
    EXPECT_EQ(status.error().detail(), c.expected);
    // One report per file before the failing entry, whichever thread finished it.
    std::vector<float> expected_progress;
    // With one of two listed files written the only report is 0.45; with two of three they are 0.3
    // and 0.6.
    for (std::size_t k = 1; k <= c.written.size(); ++k) {
      expected_progress.push_back(static_cast<float>(k) * 0.9f / static_cast<float>(c.listed.size()));
    }
    // An exact comparison of floats, so the expression above has to multiply and divide in the
    // same order as the code under test.
    EXPECT_EQ(progress, expected_progress);
    for (const auto& path : c.written) {
      // Dereferenced below without a check: a path in `written` must also be in `listed`.
      const auto listed = std::ranges::find(c.listed, path, &Listed::path);
      // EXPECT_TRUE on == keeps a failure from printing megabytes of data.
      EXPECT_TRUE(read_text(staging / path) == listed->data) << path;
    }
    for (const auto& path : c.absent) EXPECT_FALSE(fs::exists(staging / path)) << path;
    fs::remove_all(staging);
  }
}

TEST(ExtractOrder, ManyFilesFailingHalfWayReportTheFilesBeforeInOrder) {
  constexpr int kFiles = 48;
  // An index counted from 0, so 30 files come before the failing one.
  constexpr int kFailing = 30;
  std::vector<Listed> listed;
  std::vector<ZipEntry> entries;
  for (int i = 0; i < kFiles; ++i) {
    // Sizes vary so that the threads finish out of order.
    std::string data((i % 5 == 0 ? 400'000 : 3'000) + i, static_cast<char>('a' + i % 26));
    const std::string path = "Res/d" + std::to_string(i % 4) + "/f" + std::to_string(i);
    // Listed before the change below, so the manifest keeps the hash of the intact data.
    listed.push_back({path, data});
    // File 30 is one of the large ones, with 400,030 bytes of 'e'. Replacing the last byte keeps
    // its size, and the small files after it can be finished before its hash is known.
    if (i == kFailing) data.back() = '!';
    // Odd files are stored and even ones deflated, which varies the work per entry further.
    entries.push_back({.name = "Brivel.vst3/" + path, .data = data, .method = i % 2 ? test::kZipStored : test::kZipDeflate});
  }
  char tmpl[] = "/tmp/archive-order-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path staging = tmpl;
  const auto zip = test::make_zip(entries);
  const Manifest manifest = manifest_of(listed);

  std::vector<float> progress;
  const auto status = extract_package(zip, manifest, staging, [&](float f) { progress.push_back(f); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().detail(), "file hash differs from manifest");
  // Files after the failing one may have been checked already, but they must not be reported.
  ASSERT_EQ(progress.size(), static_cast<std::size_t>(kFailing));
  for (int k = 0; k < kFailing; ++k) {
    // The first report is 0.9 / 48 = 0.01875 and the thirtieth 30 * 0.9 / 48 = 0.5625.
    EXPECT_FLOAT_EQ(progress[k], static_cast<float>(k + 1) * 0.9f / kFiles);
    EXPECT_EQ(read_text(staging / listed[k].path), listed[k].data) << listed[k].path;
  }
  fs::remove_all(staging);

  // The same archive untouched: every file, every report.
  entries[kFailing].data = listed[kFailing].data;
  // The folder made by mkdtemp was removed above; the same path is created again, empty.
  ASSERT_TRUE(fs::create_directory(staging));
  progress.clear();
  EXPECT_TRUE(extract_package(test::make_zip(entries), manifest, staging, [&](float f) { progress.push_back(f); }));
  ASSERT_EQ(progress.size(), static_cast<std::size_t>(kFiles));
  EXPECT_FLOAT_EQ(progress.back(), 0.9f);
  // Sorted values and a full count show that no report was lost or came out of order.
  EXPECT_TRUE(std::ranges::is_sorted(progress));
  for (const auto& f : listed) EXPECT_EQ(read_text(staging / f.path), f.data) << f.path;
  fs::remove_all(staging);
}

// A check started ahead (while the package is hashed) gives the outcome of checking at the
// write; one started for other files is not taken for them.
// A package with more folders than the process may hold open beside its files is written all the
// same: the folders are then found one by one instead of all held at once.
TEST(ExtractFolders, MoreFoldersThanOpenFilesAllowedAreStillWritten) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Lowers just the soft limit and leaves the hard one, so the process may raise it again
  // afterwards. The min keeps a limit that is already lower than 256.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  std::vector<ZipEntry> entries;
  std::vector<Listed> listed;
  // 600 folders with one file each, more than twice the 256 descriptors allowed.
  for (int i = 0; i < 600; ++i) {
    const std::string path = "Contents/d" + std::to_string(i) + "/f.txt";
    entries.push_back(stored(path, std::to_string(i)));
    listed.push_back({path, std::to_string(i)});
  }
  char tmpl[] = "/tmp/archive-folders-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path staging = tmpl;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The low limit spans this statement alone. It is restored before the first check, since a
  // failed ASSERT would leave the test early and keep the limit for the tests that follow.
  const auto status = extract_package(test::make_zip(entries), manifest_of(listed), staging, [](float) {});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(status) << status.error().text();
  for (const auto& f : listed) EXPECT_EQ(read_text(staging / f.path), f.data) << f.path;
  fs::remove_all(staging);
}

TEST(ArchiveCheckAhead, GivesTheOutcomeOfTheFilesItIsAskedFor) {
  const std::string big = large_data('c');
  const std::vector<Listed> listed{{"Contents/big.bin", big}, {"Contents/small.bin", "small data"}};
  std::vector<Listed> other = listed;
  // "other data" is as long as "small data", so the two manifests differ in one hash and in no
  // size.
  other[1].data = "other data";
  const auto bytes =
      test::make_zip(std::vector<ZipEntry>{stored("Contents/big.bin", big), stored("Contents/small.bin", "small data")});
  struct Case {
    const char* what;
    // `checked` is the manifest the early check gets and `extracted` the one used for writing; the
    // archive holds the data of `listed` in all rows. In the second row a failure found ahead must
    // not spoil a good extraction, and in the third a success found ahead must not hide a wrong
    // hash.
    std::vector<Listed> checked, extracted;
    const char* expected;  // nullptr: success
  } cases[] = {
      {"checked for the same files", listed, listed, nullptr},
      {"checked for other files, extracted for these", other, listed, nullptr},
      {"checked for these files, extracted for others", listed, other, "file hash differs from manifest"},
  };
  for (const auto cores : {ArchiveCheck::Cores::beside_hash, ArchiveCheck::Cores::all})
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(cores == ArchiveCheck::Cores::all ? "on every core" : "beside a hash");
    char tmpl[] = "/tmp/archive-ahead-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path staging = tmpl;
    const Manifest checked = manifest_of(c.checked);
    const Manifest extracted = manifest_of(c.extracted);
    // The check is started on the same bytes that are extracted below. `checked` is declared
    // earlier and so is destroyed after `ahead`.
    auto ahead = ArchiveCheck::start(bytes, checked, cores);
    ASSERT_TRUE(ahead);
    const auto folder = platform::Folder::open(staging);
    ASSERT_TRUE(folder);
    // Gets a plain pointer; `ahead` keeps ownership and lives until the end of the round.
    const auto status = extract_package(bytes, extracted, *folder, {}, nullptr, ahead.get());
    if (c.expected == nullptr) {
      EXPECT_TRUE(status);
      for (const auto& f : c.extracted) EXPECT_EQ(read_text(staging / f.path), f.data) << f.path;
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().detail(), c.expected);
      EXPECT_EQ(read_text(staging / "Contents/big.bin"), big) << "the file before the failing one is written";
      // Here the refused file is not left on disk, unlike in the extraction without an early
      // check, where a file with a wrong hash stays.
      EXPECT_FALSE(fs::exists(staging / "Contents/small.bin"));
    }
    fs::remove_all(staging);
  }
}

TEST(ReadPackagePieces, EveryByteLandsInPlace) {
  char tmpl[] = "/tmp/archive-read-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path file = fs::path(tmpl) / "pkg";
  // Not a whole number of pieces, and no two pieces alike.
  std::string data(50'331'651, '\0');
  // The length is 48 MiB plus 3 bytes, so reading in pieces of whole MiB leaves a short last one.
  // The fixed sequence makes a piece put at the wrong offset show up as a difference.
  std::uint32_t x = 7;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  std::ofstream(file, std::ios::binary) << data;
  const auto result = read_package(file, data.size());
  ASSERT_TRUE(result);
  const auto bytes = result->bytes();
  // Compared as a whole, and with EXPECT_TRUE so that a failure does not print 48 MiB.
  EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == data);
  // The digest must be that of the bytes in file order, even if the pieces were read in another
  // order.
  EXPECT_EQ(result->sha256(), test::sha256_hex(data));
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace orvane::installer
