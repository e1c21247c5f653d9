/*
 * Exercises the file-system side of an install on temporary roots: staging beside the bundle,
 * verifying against a manifest, swapping by rename, clearing leftovers, probing for write access
 * and uninstalling. Bundles are maps from relative path to content: write_tree puts one on disk,
 * manifest_for describes it and read_tree brings it back for comparison. The usual order is
 * create_staging_dir, filling the folder, then swap_into_place, while remove_stale_dirs deals with
 * what an interrupted run left. Cases that need links, pipes, unusual names or reduced rights skip
 * where the system cannot provide them.
 */
#include "installer/place.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "installer/catalog.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "support/links.h"
#include "support/native_name.h"
#include "support/test_roots.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using Files = std::map<std::string, std::string>;

const KnownProduct& brivel() { return *find_product("brivel"); }

// A small bundle: nested folders, a file over one read buffer, an empty file, enough files for several hash threads.
Files bundle_files(std::string_view flavour) {
  // The flavour goes at the very end of the large file, so "old" and "new" both give 2,500,003
  // bytes and differ in the last three. Telling them apart takes a read to the end, not a look at
  // the size or the first buffer.
  Files files{
      {"Contents/x86_64-win/Brivel.vst3", std::string(2'500'000, 'x') + std::string(flavour)},
      {"Contents/Resources/moduleinfo.json", "{\"name\":\"Brivel\"}"},
      {"Contents/Resources/empty.txt", ""},
      {"desktop.ini", std::string(flavour)},
  };
  for (int i = 0; i < 12; ++i) files["Contents/Resources/presets/p" + std::to_string(i)] = std::to_string(i) + std::string(flavour);
  return files;
}

// Sizes and hashes come from the map in memory, not from the disk, so a test can alter the files
// afterwards and still hold the intended manifest. Each path starts with the install root, which
// has to stay the same text as m.install.root.
Manifest manifest_for(const Files& files) {
  Manifest m;
  m.v = 1;
  m.product = "brivel";
  m.version = "1.0.0";
  m.platform = "windows";
  m.format = "vst3";
  m.install.root = "Brivel.vst3";
  for (const auto& [rel, content] : files) m.files.push_back({"Brivel.vst3/" + rel, content.size(), test::sha256_hex(content)});
  return m;
}

// Adds to whatever the folder already holds and removes nothing, so tests that need an exact tree
// clear the folder first. An empty map still creates the folder.
void write_tree(const fs::path& folder, const Files& files) {
  fs::create_directories(folder);
  for (const auto& [rel, content] : files) write_file(folder / rel, content);
}

// Collects files and leaves out folders, so an empty sub-folder does not show in a comparison.
// Keys use forward slashes on each platform, which lets them match the keys of bundle_files.
Files read_tree(const fs::path& folder) {
  Files files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) files[fs::relative(it->path(), folder).generic_string()] = read_file(it->path());
  }
  return files;
}

// Directory iteration has no defined order, hence the sort; lists compared with this result must
// be in byte order too, with capitals before small letters.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The members build on each other in the order of declaration: vst3 needs roots, and target needs
// vst3. Moving one up would use a member before it is constructed.
class Place : public ::testing::Test {
 protected:
  test::TestRoots roots;
  fs::path vst3 = roots.vst3_dir();
  fs::path target = vst3 / "Brivel.vst3";
  Files old_files = bundle_files("old");
  Files new_files = bundle_files("new");

  // Stands in for extraction: a staging folder made the normal way, then filled. Staging the files
  // of new_files gives what manifest_for(new_files) describes; anything else has to fail
  // verification.
  fs::path stage(const Files& files) {
    auto staging = create_staging_dir(vst3, "Brivel.vst3");
    EXPECT_TRUE(staging);
    write_tree(*staging, files);
    return *staging;
  }
};

TEST_F(Place, FoldersComeFromTheRoots) {
  EXPECT_EQ(bundle_dir(brivel()), target);
  EXPECT_EQ(setup_root_dir(), roots.root() / "ProgramFiles" / "Orvane Audio Labs");
  // With an empty root, joining paths would give a relative one that depends on the working
  // directory. Both functions have to report storage_error instead of returning such a path.
  platform::set_root_for_test(platform::Root::program_files_common, fs::path{});
  platform::set_root_for_test(platform::Root::program_files, fs::path{});
  EXPECT_EQ(bundle_dir(brivel()), fail(InstallerError::storage_error));
  EXPECT_EQ(setup_root_dir(), fail(InstallerError::storage_error));
}

TEST_F(Place, StagingFolderIsAFreshHiddenSibling) {
  const auto staging = create_staging_dir(vst3, "Brivel.vst3");  // creates the missing VST3 folder
  ASSERT_TRUE(staging);
  EXPECT_EQ(staging->parent_path(), vst3);
  const auto name = staging->filename().string();
  // The prefix has 24 characters and 16 more follow, 40 in all. The length matters because
  // remove_stale_dirs puts a set-aside folder back only when 16 lower-case hex digits end its
  // name.
  ASSERT_EQ(name.size(), std::string(".Brivel.vst3.orvane-new-").size() + 16);
  EXPECT_TRUE(name.starts_with(".Brivel.vst3.orvane-new-"));
  EXPECT_TRUE(fs::is_empty(*staging));

  write_file(roots.root() / "file", "x");
  // A file stands where the parent folder should be. That is a storage_error, distinct from the
  // permission_denied that a folder without write access gives.
  EXPECT_EQ(create_staging_dir(roots.root() / "file", "Brivel.vst3").error(), InstallerError::storage_error);
}

// One row of the swap table: what is there beforehand, what the caller permits, and what must
// remain. An empty error means success.
struct SwapCase {
  const char* what;
  bool previous;
  bool replace;
  bool staged_good;
  std::optional<InstallerError> error;
  const char* left_at_target;  // "old", "new" or "none"
};

TEST_F(Place, SwapOutcomes) {
  const SwapCase cases[] = {
      {"first install", false, false, true, std::nullopt, "new"},
      {"update", true, true, true, std::nullopt, "new"},
      {"existing folder without a record", true, false, true, InstallerError::foreign_install, "old"},
      {"update that fails verification", true, true, false, InstallerError::verify_failed, "old"},
      {"first install that fails verification", false, false, false, InstallerError::verify_failed, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(vst3);
    if (c.previous) write_tree(target, old_files);
    Files staged = new_files;
    // The manifest is still made from the unaltered new_files, so the staged copy no longer
    // matches it: this file grows from 17 to 19 bytes. Verification must fail, and an old bundle
    // already moved aside must come back.
    if (!c.staged_good) staged["Contents/Resources/moduleinfo.json"] = "{\"name\":\"Tampered\"}";
    const auto staging = stage(staged);

    const auto result = swap_into_place(staging, target, c.replace, manifest_for(new_files));
    if (c.error) {
      EXPECT_EQ(result, fail(*c.error));
    } else {
      EXPECT_TRUE(result);
    }
    const std::string left = c.left_at_target;
    if (left == "none") {
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(read_tree(target), left == "old" ? old_files : new_files);
    }
    // Nothing but the bundle (and, when refused before any move, the untouched staging folder) stays.
    auto names = names_in(vst3);
    // Taking the bundle's name out leaves just the working folders to judge, whether or not a
    // bundle is expected in this case. A set-aside old bundle that was not removed would show up
    // here.
    std::erase(names, "Brivel.vst3");
    if (c.error == InstallerError::foreign_install) {
      EXPECT_EQ(names, std::vector<std::string>{staging.filename().string()});
    } else {
      // The message is evaluated only when the check fails, so front() is not called on an empty
      // list.
      EXPECT_TRUE(names.empty()) << names.front();
    }
  }
}

TEST_F(Place, SwapNeverEntersOrTouchesALinkAtTheTarget) {
  const auto elsewhere = roots.root() / "elsewhere";
  write_tree(elsewhere, old_files);
  fs::create_directories(vst3);
  const auto staging = stage(new_files);
  if (!test::make_symlink(elsewhere, target, true)) GTEST_SKIP() << "this system makes no usable links";
  // Replace is true and the staged files are good, so the link alone causes the refusal. The
  // checks that follow make sure that neither the link nor the folder behind it changed.
  EXPECT_EQ(swap_into_place(staging, target, true, manifest_for(new_files)), fail(InstallerError::foreign_install));
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(read_tree(elsewhere), old_files);
}

TEST_F(Place, SwapNeverReplacesAFileAtTheTarget) {
  fs::create_directories(vst3);
  const auto staging = stage(new_files);
  // Written after staging, so the name is taken by a plain file when the swap runs. Replace covers
  // a bundle folder, not a file, and the file's content must survive.
  write_file(target, "a file");
  EXPECT_EQ(swap_into_place(staging, target, true, manifest_for(new_files)), fail(InstallerError::foreign_install));
  EXPECT_EQ(read_file(target), "a file");
}

TEST_F(Place, HeldFileKeepsTheOldBundleInPlace) {
  write_tree(target, old_files);
  const auto staging = stage(new_files);
  {
    // The hold lasts until the end of this block. While it is there, swap and uninstall both have
    // to report in_use and leave the whole old bundle, not one with some files already gone.
    auto held = platform::hold_exclusive(target / "Contents/x86_64-win/Brivel.vst3");
    ASSERT_TRUE(held);
    EXPECT_TRUE(folder_in_use(target));
    EXPECT_EQ(swap_into_place(staging, target, true, manifest_for(new_files)), fail(InstallerError::in_use));
    EXPECT_EQ(read_tree(target), old_files);
    EXPECT_EQ(uninstall_files("brivel"), fail(InstallerError::in_use));
    EXPECT_EQ(read_tree(target), old_files);
  }
  EXPECT_FALSE(folder_in_use(target));
  // A folder that does not exist counts as not in use, so a first install is not held up by this
  // question.
  EXPECT_FALSE(folder_in_use(vst3 / "missing"));
  // The uninstall cleared the staging folder as stale; a new one goes in once the file is free.
  EXPECT_TRUE(swap_into_place(stage(new_files), target, true, manifest_for(new_files)));
  EXPECT_EQ(read_tree(target), new_files);
}

TEST_F(Place, FolderKinds) {
  fs::create_directories(vst3 / "dir");
  write_file(vst3 / "file", "x");
  // The last path runs through a file as if it were a folder. The system reports that differently
  // from a plain missing name, but folder_kind has to answer Missing for both.
  std::vector<std::pair<fs::path, FolderKind>> cases = {
      {vst3 / "dir", FolderKind::Directory}, {vst3 / "file", FolderKind::Other},
      {vst3 / "none", FolderKind::Missing},  {vst3 / "file" / "below", FolderKind::Missing},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(folder_kind(path), kind) << path;
}

TEST_F(Place, LinksAreNoFolders) {
  fs::create_directories(vst3 / "dir");
  if (!test::make_symlink(vst3 / "dir", vst3 / "link", true)) GTEST_SKIP() << "this system makes no usable links";
  // The link leads to a real folder, so Directory here would mean that the link had been followed.
  // The dangling one must be Other and not Missing, because its name is taken even though nothing
  // lies behind it.
  EXPECT_EQ(folder_kind(vst3 / "link"), FolderKind::Other);
  if (test::make_symlink(vst3 / "nowhere", vst3 / "dangling")) {
    EXPECT_EQ(folder_kind(vst3 / "dangling"), FolderKind::Other);
  } else {
    // Folder links were just shown to work, so a skip at this point would hide that the dangling
    // case was not checked.
    ADD_FAILURE() << "a folder link works here, a dangling file link does not";
  }
}

// What a verification case needs this system to make.
enum class Needs { nothing, links, fifos, non_unicode_names };

// change gets a fresh, correct bundle folder and alters it. strict_ok and lenient_ok are the
// expected results of verify_folder with its third argument false and true.
struct VerifyCase {
  const char* what;
  std::function<void(const fs::path&)> change;
  bool strict_ok;
  bool lenient_ok;
  Needs needs = Needs::nothing;
};

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// Needs grows. The final return covers values outside the enum.
bool usable(Needs needs) {
  switch (needs) {
    case Needs::nothing: return true;
    case Needs::links: return test::links_usable();
    case Needs::fifos: return test::fifos_usable();
    case Needs::non_unicode_names: return test::non_unicode_names_usable();
  }
  return false;
}

// An extra regular file is the one case where strict and lenient differ. Empty sub-folders pass
// both; missing or changed files, links, pipes and names that are not Unicode fail both. The list
// is built once, and its functions keep no state, so each test can walk the same list.
const std::vector<VerifyCase>& verify_cases() {
  static const std::vector<VerifyCase> cases = {
      {"exact copy", [](const fs::path&) {}, true, true},
      {"empty sub-folder", [](const fs::path& f) { fs::create_directories(f / "Contents/Empty/Deeper"); }, true, true},
      {"extra file", [](const fs::path& f) { write_file(f / "Contents/extra.dll", "x"); }, false, true},
      {"missing file", [](const fs::path& f) { fs::remove(f / "desktop.ini"); }, false, false},
      {"same size, other bytes",
       [](const fs::path& f) { write_file(f / "desktop.ini", "NEW"); }, false, false},
      {"longer file", [](const fs::path& f) { write_file(f / "desktop.ini", "newer"); }, false, false},
      {"change past the first read buffer",
       [](const fs::path& f) {
         // The size stays at 2,500,003 bytes and just the last byte differs, so comparing sizes or
         // the first buffer alone would accept this file.
         write_file(f / "Contents/x86_64-win/Brivel.vst3", std::string(2'500'000, 'x') + "neW");
       },
       false, false},
      {"name differs in case",
       [](const fs::path& f) {
         // Through another name: a system whose names ignore case keeps a rename to the same name.
         fs::rename(f / "desktop.ini", f / "renamed.tmp");
         // Where names ignore case, opening "desktop.ini" would still succeed after this. The case
         // therefore fails only if the names found in the folder are compared letter by letter
         // with those in the manifest.
         fs::rename(f / "renamed.tmp", f / "Desktop.ini");
       },
       false, false},
      {"link to a listed file's copy",
       [](const fs::path& f) {
         // The outside file has exactly the listed content, so following the link would find the
         // right size and hash. The failure has to come from the entry being a link.
         write_file(f.parent_path() / "outside.ini", "new");
         fs::remove(f / "desktop.ini");
         test::make_symlink(f.parent_path() / "outside.ini", f / "desktop.ini");
       },
       false, false, Needs::links},
      {"unlisted link", [](const fs::path& f) { test::make_symlink(f.parent_path(), f / "Contents/etc", true); }, false,
       false, Needs::links},
      {"name that is not Unicode", [](const fs::path& f) { write_file(f / test::non_unicode_name("bad", ""), "x"); },
       false, false, Needs::non_unicode_names},
      {"listed name is a pipe",
       [](const fs::path& f) {
         // A plain open for reading on a pipe without a writer blocks. The verifier has to notice
         // the file type without waiting for data, or this case would hang rather than fail.
         fs::remove(f / "desktop.ini");
         ASSERT_TRUE(test::make_fifo(f / "desktop.ini"));
       },
       false, false, Needs::fifos},
      {"folder missing", [](const fs::path& f) { fs::remove_all(f); }, false, false},
  };
  return cases;
}

// The cases that need `needs`, each on a fresh copy of `new_files` below `root`; skipped (and
// counted so) where this system cannot make what they need.
void expect_verification(Needs needs, const fs::path& root, const Files& new_files) {
  // GTEST_SKIP returns from this function alone, not from the test that called it, so the tests
  // have the call as their last statement.
  if (!usable(needs)) GTEST_SKIP() << "this system cannot make what these cases need";
  const auto manifest = manifest_for(new_files);
  for (const auto& c : verify_cases()) {
    if (c.needs != needs) continue;
    SCOPED_TRACE(c.what);
    const auto folder = root / "verify" / "Brivel.vst3";
    // Removing the parent also takes away outside.ini, which the link case writes beside the
    // bundle folder.
    fs::remove_all(folder.parent_path());
    write_tree(folder, new_files);
    c.change(folder);
    // The same folder is checked up to five times without being rebuilt, so verify_folder must
    // leave it as it found it.
    EXPECT_EQ(static_cast<bool>(verify_folder(folder, manifest, false)), c.strict_ok);
    EXPECT_EQ(static_cast<bool>(verify_folder(folder, manifest, true)), c.lenient_ok);
    if (!c.strict_ok) {
      EXPECT_EQ(verify_folder(folder, manifest, false).error(), InstallerError::verify_failed);
    }
    // The same when the files are compared with the bytes they were written from instead of hashed.
    WrittenContents written;
    // The keys are relative to the bundle folder, without the "Brivel.vst3/" that manifest paths
    // carry. The spans point into new_files and own nothing, so that map has to outlive written.
    for (const auto& [path, content] : new_files) {
      written.emplace(path, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    }
    EXPECT_EQ(static_cast<bool>(verify_folder(folder, manifest, false, &written)), c.strict_ok);
    EXPECT_EQ(static_cast<bool>(verify_folder(folder, manifest, true, &written)), c.lenient_ok);
  }
}

// One test for each kind of need, so a system without pipes, for example, skips that group and
// still runs the others.
TEST_F(Place, VerifyStrictAndLenient) { expect_verification(Needs::nothing, roots.root(), new_files); }
TEST_F(Place, VerifyFailsOnLinksBelowTheFolder) { expect_verification(Needs::links, roots.root(), new_files); }
TEST_F(Place, VerifyFailsOnAPipe) { expect_verification(Needs::fifos, roots.root(), new_files); }
TEST_F(Place, VerifyFailsOnANameThatIsNotUnicode) {
  expect_verification(Needs::non_unicode_names, roots.root(), new_files);
}

TEST_F(Place, ListingNamesFilesBelowTheFolder) {
  write_tree(target, {{"a", "1"}, {"sub/b", "2"}, {"sub/deeper/c", "3"}});
  // An empty folder must give no entry. The result goes through a map before the comparison, so
  // the order of the listing is left open.
  fs::create_directories(target / "sub" / "void");
  std::vector<ListedFile> out;
  ASSERT_TRUE(list_folder_files(target, "top", out));
  std::map<std::string, fs::path> listed;
  for (const auto& f : out) listed[f.relative] = f.path;
  const std::map<std::string, fs::path> expected{
      {"top/a", target / "a"}, {"top/sub/b", target / "sub/b"}, {"top/sub/deeper/c", target / "sub/deeper/c"}};
  EXPECT_EQ(listed, expected);
}

TEST_F(Place, StaleFoldersAreCleared) {
  write_tree(target, old_files);
  // The target exists here, so even the properly named set-aside folder is stale and goes instead
  // of being put back. For removal the ending does not matter: "partial" goes as well.
  for (const char* name : {".Brivel.vst3.orvane-new-0123456789abcdef", ".Brivel.vst3.orvane-old-0123456789abcdef",
                           ".Brivel.vst3.orvane-new-partial"}) {
    write_tree(vst3 / name, {{"f", "x"}});
  }
  // Not ours: another case, another bundle, a file with our prefix, the probe prefix.
  const std::vector<std::string> kept{".Brivel.vst3.orvane-new-file", ".Other.vst3.orvane-old-0123456789abcdef",
                                      ".brivel.vst3.orvane-old-fedcba9876543210", ".orvane-probe-0123456789abcdef",
                                      "Brivel.vst3"};  // sorted
  write_file(vst3 / kept[0], "x");
  // Starts at 1 because the first name is the file just written, and stops before the last because
  // the bundle already exists. The lower-case name has digits of its own, so it is a separate
  // entry even where names ignore case.
  for (std::size_t i = 1; i < kept.size() - 1; ++i) fs::create_directories(vst3 / kept[i]);

  remove_stale_dirs(vst3, "Brivel.vst3");
  EXPECT_EQ(names_in(vst3), kept);
  EXPECT_EQ(read_tree(target), old_files);
  remove_stale_dirs(roots.root() / "missing", "Brivel.vst3");  // no folder: quietly nothing
}

TEST_F(Place, SetAsideBundleComesBackWhenTheBundleIsMissing) {
  // What a swap leaves when its rollback could not rename the old bundle back (or a crash
  // between its renames): no bundle folder, the old one set aside, maybe the new one staged.
  const auto older = vst3 / ".Brivel.vst3.orvane-old-1111111111111111";
  const auto newer = vst3 / ".Brivel.vst3.orvane-old-2222222222222222";
  write_tree(older, bundle_files("older"));
  // Which set-aside bundle comes back depends on its time. Without the pause a coarse clock could
  // give both folders the same one and leave the choice open.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  write_tree(newer, old_files);
  fs::rename(newer, vst3 / "tmp");  // a rename marks the latest set-aside
  fs::rename(vst3 / "tmp", newer);
  write_tree(vst3 / ".Brivel.vst3.orvane-new-3333333333333333", new_files);

  remove_stale_dirs(vst3, "Brivel.vst3");
  // The newer set-aside folder has become the bundle, and the older one and the staging folder are
  // gone. The new files are not promoted, although they were complete, because nothing has
  // verified them.
  EXPECT_EQ(names_in(vst3), std::vector<std::string>{"Brivel.vst3"});
  EXPECT_EQ(read_tree(target), old_files);

  // An install that then proceeds replaces it normally.
  const auto staging = stage(new_files);
  EXPECT_TRUE(swap_into_place(staging, target, true, manifest_for(new_files)));
  EXPECT_EQ(read_tree(target), new_files);
}

// Only a name the engine gives a set-aside bundle (16 lower-case hex digits) is ever put back;
// any other ".orvane-old-" folder is stale and goes, however new it is.
TEST_F(Place, OnlyAnEngineNamedSetAsideFolderComesBack) {
  const std::string prefix = ".Brivel.vst3.orvane-old-";
  struct Case {
    const char* what;
    std::vector<std::string> oldest_first;
    std::optional<std::string> comes_back;
  };
  // In the first four cases the badly named folder is the newer one, so choosing by time alone
  // would restore the wrong content. In the last case neither name qualifies: "0123456789abcdeg"
  // has 16 characters, but g is no hex digit.
  const std::vector<Case> cases = {
      {"a newer one with a word for hex", {"1111111111111111", "partial"}, "1111111111111111"},
      {"a newer one with capital hex", {"2222222222222222", "ABCDEF0123456789"}, "2222222222222222"},
      {"a newer one with 17 digits", {"3333333333333333", "44444444444444445"}, "3333333333333333"},
      {"a newer one with 15 digits", {"5555555555555555", "666666666666666"}, "5555555555555555"},
      {"only foreign names", {"partial", "0123456789abcdeg"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(vst3);
    for (const auto& suffix : c.oldest_first) {
      // The content records the folder's own ending, so the restored bundle tells which folder it
      // came from after the rename has hidden its name.
      write_tree(vst3 / (prefix + suffix), {{"from", suffix}});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later change marks the newer one
    }
    remove_stale_dirs(vst3, "Brivel.vst3");
    if (c.comes_back) {
      EXPECT_EQ(names_in(vst3), std::vector<std::string>{"Brivel.vst3"});
      EXPECT_EQ(read_tree(target), (Files{{"from", *c.comes_back}}));
    } else {
      // Nothing qualified to come back, yet both folders must still be removed.
      EXPECT_TRUE(fs::is_empty(vst3));
    }
  }
}

TEST_F(Place, SetAsideBundleThatCannotGoBackYetIsKept) {
  const auto aside = vst3 / ".Brivel.vst3.orvane-old-1111111111111111";
  write_tree(aside, old_files);
  {
    auto held = platform::hold_exclusive(aside / "desktop.ini");
    ASSERT_TRUE(held);
    // The held file prevents the rename. With no bundle in place, this folder is the sole copy of
    // the old one, so it must not be deleted as stale; the call after the hold ends gets another
    // chance to restore it.
    remove_stale_dirs(vst3, "Brivel.vst3");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(read_tree(aside), old_files);
  }
  remove_stale_dirs(vst3, "Brivel.vst3");
  EXPECT_EQ(names_in(vst3), std::vector<std::string>{"Brivel.vst3"});
  EXPECT_EQ(read_tree(target), old_files);
}

TEST_F(Place, ProbeWritable) {
  EXPECT_TRUE(probe_writable(vst3));  // creates the missing folder
  EXPECT_TRUE(fs::is_directory(vst3));
  EXPECT_TRUE(fs::is_empty(vst3));

  // Probes of runs killed before they removed them go with the next probe; nothing else does.
  fs::create_directories(vst3 / ".orvane-probe-0123456789abcdef");
  // Both folders are empty and carry the probe prefix, but one ending is too short and the other
  // is not plain hex. Prefix and emptiness are therefore not enough for removal.
  std::vector<std::string> kept{".orvane-probe-0123", ".orvane-probe-f00d-full"};
  // Where names ignore case, this would be the same folder as the lower-case probe made above, and
  // it could not be both removed and kept.
  if (test::tells_case_apart(vst3)) kept.push_back(".orvane-probe-0123456789ABCDEF");
  for (const auto& name : kept) fs::create_directories(vst3 / name);
  test::write_file(vst3 / ".orvane-probe-fedcba9876543210" / "file", "x");  // not empty: not a probe
  EXPECT_TRUE(probe_writable(vst3));
  auto expected = kept;
  expected.push_back(".orvane-probe-fedcba9876543210");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(vst3), expected);
  // Clears the folder so that the final check for emptiness speaks only about the attempts made
  // without write access.
  for (const auto& name : names_in(vst3)) fs::remove_all(vst3 / name);

  // A privileged process can write despite the folder's mode, so the refusals below can be seen
  // only if rights can really be dropped.
  if (!test::AsNobody::drops_rights()) GTEST_SKIP() << "folder modes do not keep this process out here";
  fs::permissions(vst3, fs::perms(0555));
  {
    test::AsNobody nobody;
    EXPECT_FALSE(probe_writable(vst3));
    // "Deeper" does not exist, so the refusal comes while creating it in a parent without write
    // access. It must give the same answers as the existing folder does.
    EXPECT_FALSE(probe_writable(vst3 / "Deeper"));
    EXPECT_EQ(create_staging_dir(vst3, "Brivel.vst3").error(), InstallerError::permission_denied);
    EXPECT_EQ(create_staging_dir(vst3 / "Deeper", "Brivel.vst3").error(), InstallerError::permission_denied);
  }
  EXPECT_TRUE(fs::is_empty(vst3));
}

TEST_F(Place, UninstallRemovesOnlyARealBundleFolder) {
  EXPECT_EQ(uninstall_files("other"), fail(InstallerError::unknown_product));
  // Product ids are matched with their case: "brivel" is known, while "Brivel", the spelling in
  // the bundle's name, is not.
  EXPECT_EQ(uninstall_files("Brivel"), fail(InstallerError::unknown_product));

  write_tree(vst3 / ".Brivel.vst3.orvane-new-0123456789abcdef", {{"f", "x"}});
  EXPECT_TRUE(uninstall_files("brivel"));  // nothing installed: success, stale folders gone
  EXPECT_TRUE(fs::is_empty(vst3));

  write_tree(target, old_files);
  EXPECT_TRUE(uninstall_files("brivel"));
  EXPECT_TRUE(fs::is_empty(vst3));

  const auto elsewhere = roots.root() / "elsewhere";
  write_tree(elsewhere, old_files);
  if (!test::make_symlink(elsewhere, target, true)) GTEST_SKIP() << "this system makes no usable links";
  // Here the uninstall is refused, unlike with a missing bundle, which counts as success. Removing
  // through the link would delete files that belong to another folder.
  EXPECT_EQ(uninstall_files("brivel"), fail(InstallerError::foreign_install));
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(read_tree(elsewhere), old_files);
}

// A setup program's installation: a valid Uninstall entry whose uninstaller exists.
void register_setup_install(const fs::path& drives) {
  // The file goes below drives/c while the registry values say C:\, so the two spellings of the
  // location must be changed together. The uninstaller has to exist for the entry to count as
  // valid.
  const auto location = drives / "c" / "Program Files" / "Brivel";
  write_file(location / "unins000.exe", "MZ");
  const std::u16string key =
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6B1D0E52-7A94-4C3F-8E21-D5A0B7C9F314}_is1";
  const std::pair<const char16_t*, const char16_t*> values[] = {
      {u"DisplayName", u"Brivel"},
      {u"DisplayVersion", u"2.1.0"},
      {u"InstallLocation", u"C:\\Program Files\\Brivel"},
      {u"UninstallString", u"\"C:\\Program Files\\Brivel\\unins000.exe\""},
  };
  for (const auto& [name, value] : values) {
    ASSERT_TRUE(platform::reg_set_string(platform::RegistryRoot::local_machine, platform::RegistryView::bits64, key,
                                         name, value));
  }
}

TEST_F(Place, SetupInstallNeedsItsBundleFolder) {
  register_setup_install(roots.root() / "drives");
  // The registry entry and the uninstaller are both in place, but without the bundle folder they
  // do not count as an installation. Writing the bundle is the one change before the second call,
  // which then takes the version from DisplayVersion.
  EXPECT_FALSE(detect_setup_install(brivel()));
  write_tree(target, old_files);
  const auto found = detect_setup_install(brivel());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "2.1.0");
}

}  // namespace
}  // namespace orvane::installer
