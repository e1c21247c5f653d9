// Known folders and Windows path texts on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/app_data.h"
#include "platform/folders.h"
#include "support/test_roots.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsKnownFolders, KnownFoldersAreTheSystems) {
  // The test root is state shared by the whole process, so it is cleared first: the answers below
  // must come from the system and not from a root an earlier test set.
  set_test_root_for_test(std::nullopt);
  const auto common = root_folder(Root::program_files_common);
  const auto program_files = root_folder(Root::program_files);
  const auto app_data = local_app_data_dir();
  for (const auto& folder : {common, program_files, app_data}) {
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_TRUE(fs::is_directory(*folder)) << folder->string();
  }
  EXPECT_EQ(common->parent_path(), *program_files);  // "...\Program Files\Common Files"
  EXPECT_EQ(common->filename(), fs::path(L"Common Files"));
  // The registry and the drives are the system's own: no folder stands for them.
  EXPECT_EQ(root_folder(Root::registry), std::nullopt);
  EXPECT_EQ(root_folder(Root::drives), std::nullopt);
}

TEST(WindowsKnownFolders, PathTextsAreThePathsThemselves) {
  set_test_root_for_test(std::nullopt);
  // An accepted text names a full place: a drive with a rooted path, or a server with its share.
  // Slashes stay as written, and the UTF-8 bytes C3 BC become the single unit U+00FC. Refused are
  // a ".." step, a drive without a root, a root without a drive, a server without a share, and
  // bytes that are not UTF-8.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"C:\\Program Files\\Brivel", fs::path(L"C:\\Program Files\\Brivel")},
      {"d:/Audio/Brivel", fs::path(L"d:/Audio/Brivel")},
      {"\\\\server\\share\\Brivel", fs::path(L"\\\\server\\share\\Brivel")},
      {"C:\\Pl\xC3\xBCg-ins", fs::path(L"C:\\Pl\u00fcg-ins")},
      {"C:\\a\\..\\b", std::nullopt},
      {"C:", std::nullopt},
      {"C:relative", std::nullopt},
      {"\\rooted", std::nullopt},
      {"\\\\server", std::nullopt},
      {"C:\\bad\xff", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(path_from_windows_text(text), expected) << text;
}

TEST(WindowsKnownFolders, TestRootMovesEveryRootAndTheDrives) {
  test::TempDir dir;
  set_test_root_for_test(dir.path());
  EXPECT_EQ(root_folder(Root::program_files_common), dir.path() / "ProgramFilesCommon");
  EXPECT_EQ(root_folder(Root::program_files), dir.path() / "ProgramFiles");
  // Under a test root the drive letter becomes a lower-case folder, so "C:\" turns into drives/c,
  // and the trailing backslash adds no empty last element.
  EXPECT_EQ(path_from_windows_text("C:\\Program Files\\Brivel\\"), dir.path() / "drives" / "c" / "Program Files" / "Brivel");
  EXPECT_EQ(path_from_windows_text("\\\\srv\\share\\x"), dir.path() / "drives" / "unc" / "srv" / "share" / "x");
  // Left set, the root would point later tests of this process into a folder that is deleted with
  // dir.
  set_test_root_for_test(std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
