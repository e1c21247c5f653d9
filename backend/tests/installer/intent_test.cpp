// The record an installation writes before it places a bundle, and the temporaries that rewrites
// of the data folder's records leave when they are cut off.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <string>
#include <vector>

#include "installer/installed.h"
#include "installer/intent.h"
#include "platform/random.h"
#include "support/bundle_package.h"
#include "support/links.h"
#include "support/test_roots.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;

// The first file has six bytes, which the cases below rely on when they look for "size":6. The
// second is empty and has a space and parentheses in its name, so both must survive being written
// and read.
const test::BundleFiles kFiles{{"Contents/x86_64-win/Brivel.vst3", "binary"}, {"Contents/Resources/a b(1).txt", ""}};

// Records compare by their written form.
std::optional<std::string> text_of(const std::optional<PlacementIntent>& intent) {
  if (!intent) return std::nullopt;
  return serialize_intent(*intent);
}

class IntentRecord : public ::testing::Test {
 protected:
  // Has to be declared first, since data and intent are built from it during construction.
  test::TestRoots roots;
  fs::path data = roots.root() / "home" / "Hub";
  PlacementIntent intent = placement_intent(test::make_bundle_package(kFiles, "2.0.1").manifest,
                                            roots.vst3_dir() / "Brivel.vst3");
};

TEST_F(IntentRecord, WrittenWholeForItsOwnerAndReadBack) {
#ifndef _WIN32
  // With nothing masked out, the mode checked below comes from the writing code alone. An ordinary
  // mask such as 022 or 077 could hide permissions that were asked for too widely. The mask
  // belongs to the process, so it is restored before the first ASSERT can leave the test.
  const mode_t mask = ::umask(0);  // a creation mask that takes nothing away
#endif
  const auto written = write_intent(data, intent);
#ifndef _WIN32
  ::umask(mask);
#endif
  ASSERT_TRUE(written);
  EXPECT_EQ(text_of(read_intent(data)), serialize_intent(intent));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat((data / kIntentFileName).c_str(), &st), 0);
  // 07777 covers the special bits as well as the nine permission bits, so read and write for the
  // owner must be all there is.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{std::string(kIntentFileName)}) << "no temporary left";

  auto next = intent;
  next.version = "2.0.2";
  ASSERT_TRUE(write_intent(data, next));
  EXPECT_EQ(text_of(read_intent(data)), serialize_intent(next)) << "a later intent replaces the earlier one";
  // Removal is seen from both sides: the reader finds no intent, and the file itself is gone.
  remove_intent(data);
  EXPECT_FALSE(read_intent(data));
  EXPECT_FALSE(fs::exists(data / kIntentFileName));
}

// Whatever is not the written form with valid values reads as no intent at all.
TEST_F(IntentRecord, AnythingButTheWrittenFormReadsAsAbsent) {
  const std::string text = serialize_intent(intent);
  // The unchanged text has to read back first. Otherwise the cases below could be refused for some
  // reason other than the one change each of them makes.
  ASSERT_EQ(text_of(read_intent_text(text)), text);
  // Cut off anywhere: never taken for a shorter list.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_FALSE(read_intent_text(text.substr(0, cut))) << "cut at " << cut;
  }

  // Replaces the first occurrence only. A pattern that isn't found is reported as a failure of its
  // own, so a change in the written form can't turn a case into one that tests nothing.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string changed = text;
    const auto at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) changed.replace(at, from.size(), to);
    return changed;
  };
  const std::string sha = intent.files[0].sha256;
  // As written: a Windows path has its separators escaped.
  const auto bundle_at = text.find("\"bundle\":\"");
  // The 10 skips the characters of "bundle":" including the opening quote, so the search finds the
  // quote that closes the value. The +1 takes that quote in, and the result is the whole member.
  const std::string bundle_member = text.substr(bundle_at, text.find('"', bundle_at + 10) + 1 - bundle_at);
  struct Case {
    const char* what;
    std::string text;
  };
  // Each case alters one thing in a readable text, and one wrong value is enough to refuse all of
  // it. Numbers must be plain integers without a sign or fraction: 6 is read, -6 and 6.0 are not.
  // A digest has exactly 64 lowercase hex digits, so the short one has 63. Paths that differ only
  // in case are refused because they would name the same file where the file system ignores case.
  const std::vector<Case> cases = {
      {"another format version", with("\"v\":1", "\"v\":2")},
      {"version as text", with("\"v\":1", "\"v\":\"1\"")},
      {"a key more", with("\"v\":1", "\"v\":1,\"extra\":0")},
      {"a key less", with(",\"version\":\"2.0.1\"", "")},
      {"a product outside the table", with("\"brivel\"", "\"other\"")},
      {"not a version", with("\"2.0.1\"", "\"2.0\"")},
      {"no bundle folder", with(bundle_member, "\"bundle\":\"\"")},
      {"a file outside the bundle", with("Brivel.vst3/Contents/x86_64-win", "Other.vst3/Contents/x86_64-win")},
      {"a file path going up", with("Brivel.vst3/Contents/x86_64-win", "Brivel.vst3/../x86_64-win")},
      {"a digest in capitals", with(sha, std::string(64, 'A'))},
      {"a short digest", with(sha, sha.substr(1))},
      {"a negative size", with("\"size\":6", "\"size\":-6")},
      {"a size with a fraction", with("\"size\":6", "\"size\":6.0")},
      {"a file key more", with("\"size\":6", "\"size\":6,\"mode\":0")},
      {"two paths that differ in case",
       with("Brivel.vst3/Contents/Resources/a b(1).txt", "Brivel.vst3/contents/x86_64-win/brivel.vst3")},
      {"no files", with(text.substr(text.find("[")), "[]}")},
      {"a byte-order mark", "\xEF\xBB\xBF" + text},
      {"not UTF-8", with("\"brivel\"", "\"brivel\xff\"")},
      {"trailing text", text + "x"},
      {"over the size limit", text + std::string(kMaxIntentBytes, ' ')},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_intent_text(c.text)) << c.what;
}

// After a rewrite of a record succeeds, the temporaries of that record's exact name form that
// interrupted rewrites left go; nothing else does.
TEST(StaleTemporaries, GoWithTheNextSuccessfulWriteOfTheirRecord) {
  test::TempDir dir;
  const auto intent = placement_intent(test::make_bundle_package(kFiles, "2.0.1").manifest, dir.path() / "Brivel.vst3");
  struct Writer {
    const char* name;
    const char* other;  // the other record's name
    std::function<Status()> write;
  };
  // Both records share one folder and are rewritten in turn, so each is checked for leaving the
  // other's temporaries alone.
  const Writer writers[] = {
      {"installed.json", "placement.json",
       [&] { return record_install(dir.path(), "brivel", {"2.0.1", 1}); }},
      {"placement.json", "installed.json", [&] { return write_intent(dir.path(), intent); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string name = w.name;
    // The exact form is the record's name, a dot, 16 lowercase hex digits and ".tmp". The names in
    // kept_files each miss it by one detail.
    const std::vector<std::string> stale{name + ".0123456789abcdef.tmp", name + ".fedcba9876543210.tmp"};
    std::vector<std::string> kept_files{
        name + ".0123456789abcde.tmp",       // 15 digits
        name + ".0123456789abcdef.tmp.bak",  //
        "x" + name + ".0123456789abcdef.tmp",
        std::string(w.other) + ".0123456789abcdef.tmp",  // the other record's
    };
    // Not what random_hex gives, where the folder tells it from the lowercase name.
    if (test::tells_case_apart(dir.path())) kept_files.push_back(name + ".0123456789ABCDEF.tmp");
    for (const auto& n : stale) test::write_file(dir.path() / n, "{\"v\":");
    for (const auto& n : kept_files) test::write_file(dir.path() / n, "keep");
    // The folder and the link below have names of exactly the right form, so their kind alone is
    // what must spare them.
    const auto folder = dir.path() / (name + ".1111111111111111.tmp");
    test::write_file(folder / "inside", "keep");
    const auto link = dir.path() / (name + ".2222222222222222.tmp");
    // The link is made before its target exists. Where links can't be made, linked is false and
    // the check on the link is left out.
    const bool linked = test::make_symlink(dir.path() / "target", link);
    test::write_file(dir.path() / "target", "keep");

    // A write that fails clears nothing.
    platform::set_random_source_for_test([](std::span<std::uint8_t>) { return false; });
    const auto failed = w.write();
    platform::set_random_source_for_test({});
    ASSERT_FALSE(failed);
    for (const auto& n : stale) EXPECT_TRUE(fs::exists(dir.path() / n)) << n;

    ASSERT_TRUE(w.write());
    for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir.path() / n)) << n;
    for (const auto& n : kept_files) EXPECT_EQ(test::read_file(dir.path() / n), "keep") << n;
    EXPECT_EQ(test::read_file(folder / "inside"), "keep");
    if (linked) {
      EXPECT_TRUE(fs::is_symlink(link));
    }
    // Shows that nothing was deleted or overwritten through the link.
    EXPECT_EQ(test::read_file(dir.path() / "target"), "keep");
    // The next round needs a clean folder: the other record's temporary, kept here, has the very
    // name that counts as stale once that record is the one being written.
    for (const auto& n : kept_files) fs::remove(dir.path() / n);
    fs::remove_all(folder);
    fs::remove(link);
  }
}

}  // namespace
}  // namespace orvane::installer
