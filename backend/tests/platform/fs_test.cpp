/*
 * Runs the folder rename, the exclusive hold on a file and the tree removal against real files in
 * temporary folders. A rename that meets an existing target, a missing parent or a held file must
 * give the matching error and leave both sides as they were. A removal must take links away
 * without touching what they point to.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include "support/test_roots.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(FolderRename, NeverReplacesWhatIsThere) {
  test::TempDir dir;
  const auto from = dir.path() / "from";
  const auto to = dir.path() / "to";
  write_file(from / "f", "new");
  const struct {
    const char* what;
    std::function<void()> make;
    std::function<bool()> untouched;
    fs::path target;
    FsError error;
  } cases[] = {
      // A plain rename() would silently replace an empty folder.
      {"empty folder", [&] { fs::create_directory(to); }, [&] { return fs::is_directory(to) && fs::is_empty(to); }, to,
       FsError::exists},
      {"full folder", [&] { write_file(to / "f", "old"); }, [&] { return read_file(to / "f") == "old"; }, to,
       FsError::exists},
      {"file", [&] { write_file(to, "old"); }, [&] { return read_file(to) == "old"; }, to, FsError::exists},
      {"missing parent", [] {}, [] { return true; }, dir.path() / "none" / "to", FsError::not_found},
  };
  // All cases share one source folder, so a rename that wrongly succeeds in one case would also
  // spoil the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left at the target, be it a file or a folder; a missing target
    // is no error here.
    fs::remove_all(to);
    c.make();
    EXPECT_EQ(rename_folder(from, c.target), std::unexpected(c.error));
    EXPECT_EQ(read_file(from / "f"), "new");
    EXPECT_TRUE(c.untouched());
  }
  fs::remove_all(to);
  EXPECT_TRUE(rename_folder(from, to));
  EXPECT_EQ(read_file(to / "f"), "new");
}

TEST(FolderRename, HeldFileBlocksIt) {
  test::TempDir dir;
  write_file(dir.path() / "a" / "deep" / "plugin.dll", "x");
  {
    // The hold lasts as long as this object, so the rename after the scope finds the file free.
    // The file lies two levels down: looking at the top folder's own entries would miss it.
    auto held = hold_exclusive(dir.path() / "a" / "deep" / "plugin.dll");
    ASSERT_TRUE(held);
    EXPECT_TRUE(file_held(dir.path() / "a" / "deep" / "plugin.dll"));
    EXPECT_EQ(rename_folder(dir.path() / "a", dir.path() / "b"), std::unexpected(FsError::in_use));
    EXPECT_TRUE(fs::exists(dir.path() / "a" / "deep" / "plugin.dll"));
  }
  EXPECT_FALSE(file_held(dir.path() / "a" / "deep" / "plugin.dll"));
  EXPECT_TRUE(rename_folder(dir.path() / "a", dir.path() / "b"));
}

TEST(RemoveTree, NeverFollowsALink) {
  test::TempDir dir;
  const auto outside = dir.path() / "outside";
  write_file(outside / "keep.txt", "keep");
  const auto tree = dir.path() / "tree";
  write_file(tree / "sub" / "f", "x");
  fs::create_directory_symlink(outside, tree / "sub" / "link");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");
  fs::create_directory_symlink(outside, dir.path() / "top-link");

  EXPECT_TRUE(remove_tree(tree));
  // symlink_status looks at the entry itself, so a link left behind would be seen even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(remove_tree(dir.path() / "top-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "top-link")));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  // A tree that is already missing counts as removed.
  EXPECT_TRUE(remove_tree(dir.path() / "missing"));
}

}  // namespace
}  // namespace orvane::platform
