// The claim two copies of the program take on the plug-in folder: one holder at a time, whichever
// user asks, released with its holder, never through a link.
#include "platform/folder_claim.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/links.h"
#include "support/test_roots.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderClaim, OneHolderAtATimeWhoeverAsks) {
  test::TempDir dir;
  const auto folder = dir.path() / "VST3";
  fs::create_directory(folder);
  {
    auto first = claim_folder(folder);
    ASSERT_TRUE(first);
    EXPECT_EQ(claim_folder(folder).error(), FsError::in_use);
    // Another user, in a folder only the owner may write, is refused as busy, not kept out of it.
    fs::permissions(folder, fs::perms(0755));
    const test::AsNobody nobody;
    EXPECT_EQ(claim_folder(folder).error(), FsError::in_use);
  }
  // Released with its holder, also for the other user.
  {
    const test::AsNobody nobody;
    auto again = claim_folder(folder);
    EXPECT_TRUE(again);
  }
  EXPECT_TRUE(claim_folder(folder));
  // Nothing of a claim stays in the folder.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(FolderClaim, RefusesMissingFoldersAndLinks) {
  test::TempDir dir;
  EXPECT_EQ(claim_folder(dir.path() / "missing").error(), FsError::not_found);
  const auto real = dir.path() / "real";
  fs::create_directory(real);
  if (!test::make_symlink(real, dir.path() / "link", true)) GTEST_SKIP() << "no links on this system";
  const auto through_link = claim_folder(dir.path() / "link");
  EXPECT_FALSE(through_link);
  EXPECT_NE(through_link.error(), FsError::in_use);
}

}  // namespace
}  // namespace orvane::platform
