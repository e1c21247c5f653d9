/*
 * Tests package extraction, the folded path index and package reading, on zips built in memory and
 * small files in temporary folders. An extraction case pairs zip entries with a manifest whose
 * sizes and hashes are computed from the listed data, so a case breaks a rule by changing one of
 * the two sides. The fixture turns the returned status into one string and collects the progress
 * reports, which lets tables compare against a plain expected word. Loops that extract repeatedly
 * empty the staging folder before each run, because a file already in place makes extraction fail.
 */
#include "installer/archive.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/common.h"
#include "support/links.h"
#include "support/manifest_signer.h"
#include "support/test_roots.h"
#include "support/zip_writer.h"

// Archives are spelled with designated initializers that leave the other knobs at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::make_zip;
using test::ZipEntry;
using test::ZipOptions;

// Leads the listed names but is left out on disk: "Brivel.vst3/Contents/a.bin" is staged as
// "Contents/a.bin".
constexpr const char* kRoot = "Brivel.vst3";

using test::sha256_hex;

struct Listed {
  std::string path;
  std::string data;
};

// Size and hash both come from f.data, so listing "alph" for an entry that holds "alpha data"
// states a size of 4 and the hash of those four bytes.
Manifest manifest_of(const std::vector<Listed>& files) {
  Manifest m = test::sample_manifest(0);
  for (const auto& f : files) m.files.push_back({f.path, f.data.size(), sha256_hex(f.data)});
  return m;
}

// The outcome as one word: "ok", the rule's message, or the code text.
std::string outcome(const Status& status) {
  if (status) return "ok";
  // Every broken archive rule shares this one code, so only the detail tells the rules apart.
  // Other failures, such as "storage_error", are told by their code text.
  if (status.error() == InstallerError::archive_rejected) return std::string(status.error().detail());
  return std::string(status.error().text());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using test::TempDir;

class Extract : public ::testing::Test {
 protected:
  // The staging folder is a child of the temporary one, so a test can also see whether anything
  // was written beside it.
  Extract() : staging_(dir_.path() / "staging") { fs::create_directory(staging_); }

  std::string run(const std::vector<std::uint8_t>& zip, const Manifest& manifest) {
    // Cleared first, so after a second run in the same test progress_ holds that run's reports
    // alone.
    progress_.clear();
    return outcome(extract_package(zip, manifest, staging_, [this](float f) { progress_.push_back(f); }));
  }
  // Builds both sides from tables; `options` changes the archive as a whole, while the entries
  // carry their own flags, sizes and CRCs.
  std::string run(const std::vector<ZipEntry>& entries, const std::vector<Listed>& listed, ZipOptions options = {}) {
    return run(make_zip(entries, options), manifest_of(listed));
  }
  // Every path below the staging folder, relative, folders marked with a trailing '/'.
  std::vector<std::string> staged() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(staging_)) {
      out.push_back(fs::relative(e.path(), staging_).generic_string() + (e.is_directory() ? "/" : ""));
    }
    // Directory iteration has no fixed order. Sorted, a folder comes right before its contents, as
    // "Contents/" is a prefix of "Contents/a.bin".
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must stay declared before staging_, whose initializer reads dir_.path().
  TempDir dir_;
  fs::path staging_;
  std::vector<float> progress_;
};

const std::string kA = std::string(kRoot) + "/Contents/a.bin";
const std::string kB = std::string(kRoot) + "/Contents/b.bin";

// ---- accepted archives -----------------------------------------------------------------

TEST_F(Extract, AcceptsWellFormedVariants) {
  // The second file is empty, so each variant is also tried with an entry that has no data.
  const std::vector<Listed> listed{{kA, "alpha data"}, {kB, ""}};
  // The rows differ in how the same two files are packed, so they share one manifest and one
  // expected result. In the MS-DOS row 0x10 marks the folder and 0x21 is read-only (0x01) plus
  // archive (0x20); none of these bits may turn a file into a refused type.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    ZipOptions options;
  } cases[] = {
      {"deflate", {{.name = kA, .data = "alpha data"}, {.name = kB, .data = ""}}, {}},
      {"stored",
       {{.name = kA, .data = "alpha data", .method = test::kZipStored}, {.name = kB, .method = test::kZipStored}},
       {}},
      {"data descriptors",
       {{.name = kA, .data = "alpha data", .data_descriptor = true}, {.name = kB, .data_descriptor = true}},
       {}},
      {"stored with descriptors",
       {{.name = kA, .data = "alpha data", .method = test::kZipStored, .data_descriptor = true},
        {.name = kB, .method = test::kZipStored, .data_descriptor = true}},
       {}},
      {"zip64 records", {{.name = kA, .data = "alpha data"}, {.name = kB}}, {.zip64 = true}},
      {"zip64 with descriptors",
       {{.name = kA, .data = "alpha data", .data_descriptor = true}, {.name = kB}},
       {.zip64 = true}},
      {"root and folder entries, root in another case",
       {{.name = "brivel.vst3/"}, {.name = "Brivel.vst3/Contents/"}, {.name = kA, .data = "alpha data"}, {.name = kB}},
       {}},
      {"root entry as listed", {{.name = "Brivel.vst3/"}, {.name = kA, .data = "alpha data"}, {.name = kB}}, {}},
      {"MS-DOS attributes: read-only, archive, folder",
       {{.name = "Brivel.vst3/", .host = test::kZipHostDos, .external_attributes = 0x10},
        {.name = kA, .data = "alpha data", .host = test::kZipHostDos, .external_attributes = 0x21},
        {.name = kB, .host = test::kZipHostDos, .external_attributes = 0x01}},
       {}},
      {"no attributes at all",
       {{.name = kA, .data = "alpha data", .external_attributes = 0}, {.name = kB, .external_attributes = 0}},
       {}},
      {"unix modes of a folder and a file",
       {{.name = "Brivel.vst3/", .unix_mode = test::kModeDirectory},
        {.name = kA, .data = "alpha data", .unix_mode = 0100755},
        {.name = kB, .unix_mode = test::kModeRegular}},
       {}},
      {"bytes after the end record", {{.name = kA, .data = "alpha data"}, {.name = kB}}, {.suffix = "trailing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a fresh folder the second row would find a.bin from the first and end in a storage
    // error.
    fs::remove_all(staging_);
    fs::create_directory(staging_);
    EXPECT_EQ(run(c.entries, listed, c.options), "ok");
    EXPECT_EQ(read_text(staging_ / "Contents/a.bin"), "alpha data");
    // The listing is the same with or without folder entries, and a root entry adds no
    // "Brivel.vst3/" level, however its case is spelled.
    EXPECT_EQ(staged(), (std::vector<std::string>{"Contents/", "Contents/a.bin", "Contents/b.bin"}));
  }
}

TEST_F(Extract, ReportsProgressPerFileOnly) {
  const std::string r = kRoot;
  const std::vector<Listed> listed{{r + "/f0", "0"}, {r + "/f1", "1"}, {r + "/sub/f2", "2"}, {r + "/sub/f3", "3"}};
  // Two folder entries are mixed in, the root here and "sub" before f2, so six entries must still
  // give four reports.
  std::vector<ZipEntry> entries{{.name = r + "/"}};
  for (const auto& f : listed) {
    if (f.path == r + "/sub/f2") entries.push_back({.name = r + "/sub/"});
    entries.push_back({.name = f.path, .data = f.data});
  }
  ASSERT_EQ(run(entries, listed), "ok");
  // Report k of n is k * 0.9 / n: with four files the step is 0.225, and the last report is 0.9,
  // not 1.
  const float expected[] = {0.225f, 0.45f, 0.675f, 0.9f};
  ASSERT_EQ(progress_.size(), std::size(expected));
  for (std::size_t i = 0; i < progress_.size(); ++i) EXPECT_FLOAT_EQ(progress_[i], expected[i]);
}

// ---- refused archives: one case per rule, and the entry-path rules through names ------

TEST_F(Extract, RefusesHostileArchives) {
  const std::string a = "alpha data";
  // The default manifest: one file of ten bytes. Rows that need the manifest to agree with a false
  // declared size list other data instead.
  const std::vector<Listed> one{{kA, a}};
  // Fills in the listed name and data, so a row shows just the field that breaks the rule. An
  // empty name would be replaced too, which is why the "empty name" row writes its entry without
  // this helper.
  auto file = [&](ZipEntry e) {
    if (e.name.empty()) e.name = kA;
    if (e.data.empty()) e.data = a;
    return e;
  };
  // Each row has to get past the rules checked before its own. Declared size 4 is paired with the
  // listed data "alph" and size 12 with "alpha data" plus "xy", so the size agrees with the
  // manifest and the data itself is what fails. "alpha DATA" keeps the ten bytes and so reaches
  // the hash. A 101-character component followed by ".." reports the component's length, the first
  // fault in the path.
  struct Case {
    const char* what;
    // Names may hold raw bytes. The NUL row needs its `s` suffix: as a plain literal the name
    // would stop at "a.bin", which is listed. In the code page 437 row 0x82 decodes to a two-byte
    // UTF-8 character, so 12 + 120 bytes grow to 12 + 240 = 252, beyond the 241 that the "path
    // length" row shows refused.
    std::vector<ZipEntry> entries;
    // In the "folder then file" row "X/f" is listed so that the folder entry "X/" is itself
    // acceptable and the clash with the file "x" is what gets reported.
    std::vector<Listed> listed;
    // The exact message, so a row fails if the archive is refused for another reason than the one
    // it is about.
    const char* expected;
  } cases[] = {
      // Opening entries.
      {"encryption flag", {file({.flags = 0x0001})}, one, "unreadable or encrypted entry"},
      {"strong encryption flag", {file({.flags = 0x0041})}, one, "unreadable or encrypted entry"},
      {"encryption flag on a folder", {{.name = "Brivel.vst3/", .flags = 1}, file({})}, one,
       "unreadable or encrypted entry"},
      {"unsupported method (bzip2)", {file({.method = 12})}, one, "unreadable or encrypted entry"},
      {"local name differs", {file({.local_name = std::string(kRoot) + "/Contents/evil.dll"})}, one,
       "unreadable or encrypted entry"},
      {"local size differs", {file({.local_size = 3})}, one, "unreadable or encrypted entry"},
      // Names.
      {"NUL byte in a name", {file({.name = std::string(kRoot) + "/Contents/a.bin\0.exe"s})}, one,
       "entry name is not valid text"},
      {"not UTF-8, decoded as code page 437", {file({.name = std::string(kRoot) + "/caf\x82.bin"})}, one, "character"},
      {"code page 437 decoding lengthens the name",
       {file({.name = std::string(kRoot) + "/" + std::string(120, '\x82')})}, one, "path length"},
      {"empty name", {{.name = "", .data = a}, file({})}, one, "path length"},
      {"control byte", {file({.name = std::string(kRoot) + "/a\x01.bin"})}, one, "character"},
      {"path length", {file({.name = std::string(kRoot) + "/" + std::string(229, 'x')})}, one, "path length"},
      {"absolute path", {file({.name = "/" + kA})}, one, "absolute path"},
      {"empty component", {file({.name = std::string(kRoot) + "//a.bin"})}, one, "empty component"},
      {"component length", {file({.name = std::string(kRoot) + "/" + std::string(101, 'x') + "/../a"})}, one,
       "component length"},
      {"dot component", {file({.name = std::string(kRoot) + "/../a.bin"})}, one, "dot component"},
      {"dot component in a folder entry", {{.name = std::string(kRoot) + "/../"}, file({})}, one, "dot component"},
      {"backslash", {file({.name = std::string(kRoot) + "\\..\\a.bin"})}, one, "character"},
      {"component ending", {file({.name = std::string(kRoot) + "/a.bin."})}, one, "component ending"},
      {"device name", {file({.name = std::string(kRoot) + "/CON.txt"})}, one, "device name"},
      // Duplicates, exact and by ASCII case.
      {"exact duplicate", {file({}), file({})}, one, "duplicate entry"},
      {"case-only duplicate", {file({}), file({.name = std::string(kRoot) + "/contents/A.BIN"})}, one,
       "duplicate entry"},
      {"folder then file of the same name",
       {{.name = std::string(kRoot) + "/X/"}, file({.name = std::string(kRoot) + "/x"})},
       {{std::string(kRoot) + "/x", a}, {std::string(kRoot) + "/X/f", "f"}}, "duplicate entry"},
      {"root folder twice", {{.name = "Brivel.vst3/"}, {.name = "BRIVEL.VST3/"}, file({})}, one, "duplicate entry"},
      // Types.
      {"symbolic link", {file({.unix_mode = test::kModeSymlink})}, one, "special file"},
      {"symbolic link with a link target as data", {file({.data = "../../etc/passwd", .unix_mode = test::kModeSymlink})},
       one, "special file"},
      {"FIFO", {file({.unix_mode = test::kModeFifo})}, one, "special file"},
      {"character device", {file({.unix_mode = test::kModeCharDevice})}, one, "special file"},
      {"socket", {file({.unix_mode = test::kModeSocket})}, one, "special file"},
      {"link mode from another host", {file({.host = 19, .external_attributes = test::kModeSymlink << 16})}, one,
       "special file"},
      {"link mode on a folder entry", {{.name = "Brivel.vst3/", .unix_mode = test::kModeSymlink}, file({})}, one,
       "special file"},
      // Against the manifest.
      {"empty folder", {{.name = std::string(kRoot) + "/Empty/"}, file({})}, one, "directory not in manifest"},
      {"folder named like a listed file", {{.name = kA + "/"}, file({})}, one, "directory not in manifest"},
      {"unlisted file", {file({}), file({.name = std::string(kRoot) + "/extra.dll"})}, one, "file not in manifest"},
      {"file outside the root", {file({.name = "Other.vst3/a.bin"})}, one, "file not in manifest"},
      {"name differs in case", {file({.name = std::string(kRoot) + "/contents/a.bin"})}, one,
       "name differs from manifest"},
      {"size differs", {file({.data = "alpha data!"})}, one, "size differs from manifest"},
      {"listed file missing", {file({})}, {{kA, a}, {kB, "b"}}, "manifest file missing from package"},
      {"earlier rule wins over a missing file", {file({}), {.name = std::string(kRoot) + "/u"}}, {{kA, a}, {kB, "b"}},
       "file not in manifest"},
      // Data.
      {"wrong CRC, deflate", {file({.crc = 0xdeadbeef})}, one, "corrupt entry"},
      {"wrong CRC, stored", {file({.method = test::kZipStored, .crc = 0xdeadbeef})}, one, "corrupt entry"},
      {"wrong CRC, descriptor", {file({.data_descriptor = true, .crc = 0})}, one, "corrupt entry"},
      {"broken deflate stream", {file({.compressed = std::string("\xff\xff\xff\xff\xff\xff", 6)})}, one,
       "corrupt entry"},
      {"deflate stream cut short", {file({.compressed = test::deflate_raw(a).substr(0, 4)})}, one, "corrupt entry"},
      {"more data than declared, stored", {file({.method = test::kZipStored, .size = 4})}, {{kA, "alph"}},
       "entry larger than declared"},
      {"more data than declared, deflate", {file({.size = 4})}, {{kA, "alph"}}, "entry larger than declared"},
      {"less data than declared, stored", {file({.method = test::kZipStored, .size = 12})}, {{kA, a + "xy"}},
       "entry shorter than declared"},
      {"less data than declared, deflate", {file({.size = 12})}, {{kA, a + "xy"}}, "entry shorter than declared"},
      {"hash differs", {file({.data = "alpha DATA"})}, one, "file hash differs from manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(staging_);
    // Rows that fail on their data can leave files behind, and those must not meet the next row.
    fs::create_directory(staging_);
    EXPECT_EQ(run(c.entries, c.listed), c.expected);
  }
}

TEST_F(Extract, RefusesWhatIsNoArchive) {
  const Manifest m = manifest_of({{kA, "a"}});
  const auto good = make_zip(std::vector<ZipEntry>{{.name = kA, .data = "a"}});
  // One byte short, so the end record at the tail is incomplete.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> cut_directory(good);
  // An end record without a comment takes 22 bytes, so the five bytes removed, from 30 to 25
  // before the end, belong to the central directory. The end record survives but describes a
  // directory longer than the one present.
  cut_directory.erase(cut_directory.end() - 30, cut_directory.end() - 25);
  // Nothing at all, a bare local header signature and a block of zeros join the two damaged
  // copies; all must give the same message, not one about an entry.
  for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'P', 'K', 3, 4},
                            std::vector<std::uint8_t>(100, 0), truncated, cut_directory}) {
    EXPECT_EQ(run(bytes, m), "not a zip archive");
  }
}

TEST_F(Extract, RefusesNamesFlaggedUtf8ThatAreNot) {
  // libzip already refuses such an archive when opening it; either way nothing is written.
  const std::vector<ZipEntry> entries{{.name = std::string(kRoot) + "/caf\xe9.bin", .data = "a", .flags = 0x0800}};
  // Called directly and without a progress callback. The test checks the code and leaves the
  // detail open, as the message depends on which layer refuses the name.
  const auto status = extract_package(make_zip(entries), manifest_of({{kA, "a"}}), staging_, {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), InstallerError::archive_rejected);
  EXPECT_TRUE(fs::is_empty(staging_));
}

TEST_F(Extract, EntryLimitCountsBeforeAnyEntryIsOpened) {
  // 2,000 folders each holding one listed (empty) file.
  std::vector<Listed> listed;
  std::vector<ZipEntry> entries;
  // Every folder entry has a listed file below it; otherwise it would be refused as a directory
  // that is not in the manifest.
  for (int i = 0; i < 2000; ++i) {
    const std::string folder = std::string(kRoot) + "/d" + std::to_string(i);
    listed.push_back({folder + "/f", ""});
    entries.push_back({.name = folder + "/", .method = test::kZipStored});
    entries.push_back({.name = folder + "/f", .method = test::kZipStored});
  }
  // Pins the count that is still accepted: 4,000 entries pass here, and one more is refused below.
  ASSERT_EQ(entries.size(), 4000u);
  EXPECT_EQ(run(entries, listed), "ok");
  // Half of the entries are folders, which report no progress.
  EXPECT_EQ(progress_.size(), 2000u);

  fs::remove_all(staging_);
  fs::create_directory(staging_);
  // Put first, so opening entries before counting them would give "unreadable or encrypted entry"
  // instead.
  entries.insert(entries.begin(), ZipEntry{.name = kA, .flags = 1});  // would be refused when opened
  EXPECT_EQ(run(entries, listed), "too many entries");
  EXPECT_TRUE(fs::is_empty(staging_));
}

TEST_F(Extract, CompressionRatioBoundary) {
  const std::string mib(1'048'576, '\0');
  // One byte less than 1 MiB, to land just under the size from which the ratio is checked.
  const std::string under(1'048'575, '\0');
  // 1,048,576 / 5,217 is about 200.99 and passes; 1,048,576 / 5,216 is about 201.03 and is
  // refused. The smaller file passes at a ratio of about 953.
  struct Case {
    // Points at one of the two strings above, which outlive the table, so rows need no copy of a
    // megabyte.
    const std::string* data;
    std::size_t compressed;
    const char* expected;
  } cases[] = {
      {&mib, 5217, "ok"},
      {&mib, 5216, "compression ratio"},
      {&mib, 40000, "ok"},
      {&under, 1100, "ok"},  // below the floor any ratio passes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compressed);
    fs::remove_all(staging_);
    fs::create_directory(staging_);
    // deflate_size sets the compressed length, which real compression of zeros could not be relied
    // on to hit to the byte.
    const std::vector<ZipEntry> entries{{.name = kA, .data = *c.data, .deflate_size = c.compressed}};
    const auto zip = make_zip(entries);
    EXPECT_EQ(run(zip, manifest_of({{kA, *c.data}})), c.expected);
  }
}

TEST_F(Extract, FailureLeavesWrittenFilesAndCreatesNoFolders) {
  const std::vector<ZipEntry> entries{
      {.name = "Brivel.vst3/Empty-looking/"},
      {.name = kA, .data = "first"},
      {.name = std::string(kRoot) + "/Other/b.bin", .data = "tampered"},
  };
  // The manifest has a file below "Empty-looking", so that folder entry is acceptable; "tampered"
  // has eight bytes against the four of "orig", so the third entry is the one that fails.
  const std::vector<Listed> listed{
      {kA, "first"}, {std::string(kRoot) + "/Other/b.bin", "orig"}, {std::string(kRoot) + "/Empty-looking/c", "c"}};
  // The size is compared before anything is written for the entry, which is why the listing below
  // has no "Other/" folder.
  EXPECT_EQ(run(entries, listed), "size differs from manifest");
  // The first file stays whole; the folder entry created nothing.
  EXPECT_EQ(staged(), (std::vector<std::string>{"Contents/", "Contents/a.bin"}));
  EXPECT_EQ(read_text(staging_ / "Contents/a.bin"), "first");

  // A hash failure is found after the data is written: the file stays as written.
  fs::remove_all(staging_);
  fs::create_directory(staging_);
  // "tamper" and "origin" both have six bytes, so the size rule passes and only the hash can tell
  // them apart.
  const std::vector<ZipEntry> same_size{{.name = kA, .data = "first"}, {.name = kB, .data = "tamper"}};
  EXPECT_EQ(run(same_size, {{kA, "first"}, {kB, "origin"}}), "file hash differs from manifest");
  // b.bin is there although it was refused: after a failure, a file's presence in staging does not
  // mean it was verified.
  EXPECT_EQ(staged(), (std::vector<std::string>{"Contents/", "Contents/a.bin", "Contents/b.bin"}));
  // Only a.bin counts as done: 1 * 0.9 / 2 = 0.45. The refused file gives no report.
  EXPECT_EQ(progress_, std::vector<float>{0.45f});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 1);  // nothing beside the staging folder
}

TEST_F(Extract, StorageErrorsWhenTheFolderIsInTheWay) {
  // An existing output file is never overwritten or followed.
  fs::create_directories(staging_ / "Contents");
  // The link's target does not exist, so a write that followed the link would create it. Where
  // links cannot be made this part is skipped.
  if (test::make_symlink(dir_.path() / "outside", staging_ / "Contents/a.bin")) {
    EXPECT_EQ(run(std::vector<ZipEntry>{{.name = kA, .data = "a"}}, {{kA, "a"}}), "storage_error");
    // Still missing, so nothing was written through the link.
    EXPECT_FALSE(fs::exists(dir_.path() / "outside"));
  }

  // A listed file where another listed file needs its folder.
  fs::remove_all(staging_);
  fs::create_directory(staging_);
  // a.bin would have to be a file and a folder at once. Both paths are listed, so no manifest rule
  // catches this and it surfaces as a storage error.
  const std::string nested = kA + "/inner";
  EXPECT_EQ(run(std::vector<ZipEntry>{{.name = kA, .data = "a"}, {.name = nested, .data = "b"}}, {{kA, "a"}, {nested, "b"}}),
            "storage_error");
}

TEST(FoldedPathIndex, KeysAreAsciiFoldedPaths) {
  const std::vector<FileEntry> files{{"Brivel.vst3/ÄB.txt", 1, ""}, {"Brivel.vst3/Contents/X", 2, ""}};
  // The index holds pointers into `files`, so the vector must outlive it and must not reallocate
  // while it is in use.
  const auto index = folded_path_index(files);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("brivel.vst3/Äb.txt"), &files[0]);  // only A-Z fold
  EXPECT_EQ(index.at("brivel.vst3/contents/x"), &files[1]);
}

// ---- read_package ------------------------------------------------------------------------

TEST(ReadPackage, SizesLinksAndFolders) {
  TempDir dir;
  const fs::path file = dir.path() / "pkg.orvanepkg";
  // The temporary stream closes at the end of this statement, so all ten bytes are in the file
  // before it is read.
  std::ofstream(file, std::ios::binary) << "0123456789";
  // Links and FIFOs cannot be made everywhere; the results are kept so that their rows can be
  // skipped.
  const bool link = test::make_symlink(file, dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  const bool fifo = test::make_fifo(dir.path() / "fifo");
  // The file has ten bytes. An expected size of 0 or above the limit is "too_large" whatever the
  // file holds; 9 and 11 are mismatches on either side. The link is refused although its target
  // has the right size, and the FIFO row also shows that the call returns, as a plain blocking
  // open would wait for a writer.
  struct Case {
    const char* name;
    std::uint64_t expected;
    const char* outcome;
  } cases[] = {
      {"pkg.orvanepkg", 10, "ok"},
      {"pkg.orvanepkg", 0, "too_large"},
      {"pkg.orvanepkg", kMaxPackageBytes + 1, "too_large"},
      {"pkg.orvanepkg", 9, "size_mismatch"},
      {"pkg.orvanepkg", 11, "size_mismatch"},
      {"link", 10, "size_mismatch"},
      {"folder", 10, "size_mismatch"},
      {"fifo", 10, "size_mismatch"},
      {"missing", 10, "storage_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.expected));
    // Compared as string_view because == on two const char* would compare addresses.
    if ((c.name == std::string_view("link") && !link) || (c.name == std::string_view("fifo") && !fifo)) continue;
    const auto result = read_package(dir.path() / c.name, c.expected);
    EXPECT_EQ(result ? "ok" : std::string(result.error().text()), c.outcome);
    if (result) {
      EXPECT_EQ(std::string(result->bytes().begin(), result->bytes().end()), "0123456789");
      // The digest is written out, so this check does not depend on the helper that hashes data
      // for the manifests.
      EXPECT_EQ(result->sha256(), "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882");
    }
  }
}

TEST(ReadPackage, ReadsAPackageOfTheLargestSize) {
  TempDir dir;
  const fs::path file = dir.path() / "big";
  std::ofstream(file, std::ios::binary).put('x');
  // Growing the file fills it with zero bytes, so 'x' is followed by zeros up to the limit.
  fs::resize_file(file, kMaxPackageBytes);  // sparse: cheap to make
  // The limit is inclusive: exactly kMaxPackageBytes is read, while one byte more is "too_large"
  // in the table above.
  const auto result = read_package(file, kMaxPackageBytes);
  ASSERT_TRUE(result);
  // Size, first byte and last byte together show that the read went through to the end.
  EXPECT_EQ(result->bytes().size(), kMaxPackageBytes);
  EXPECT_EQ(result->bytes().front(), 'x');
  EXPECT_EQ(result->bytes().back(), 0);
}

}  // namespace
}  // namespace orvane::installer
