/*
 * Checks which folders the platform code answers with: fixed system folders by default, folders
 * below a test root once the ORVANE_TEST_ROOT variable or an in-process setting names one, and a
 * "drives" tree for Windows path texts. Both settings hold for the whole process, so a test has to
 * undo what it sets before the next one runs.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/test_roots.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Unsets the variable at the end of its scope instead of restoring an earlier value, so two of
// these must not be nested.
class EnvRoot {
 public:
  explicit EnvRoot(const char* value) { ::setenv("ORVANE_TEST_ROOT", value, 1); }
  ~EnvRoot() { ::unsetenv("ORVANE_TEST_ROOT"); }
};

TEST(Folders, SystemFoldersByDefault) {
  ::unsetenv("ORVANE_TEST_ROOT");
  EXPECT_EQ(program_files_common_folder(), fs::path("/usr/local/lib"));
  EXPECT_EQ(program_files_folder(), fs::path("/opt"));
  EXPECT_FALSE(test_root());
}

TEST(Folders, EnvironmentMapsEveryRootForSpawnedProcesses) {
#ifdef ORVANE_RELEASE
  GTEST_SKIP() << "release builds ignore the variable";
#endif
  test::TempDir dir;
  {
    EnvRoot env(dir.path().c_str());
    EXPECT_EQ(test_root(), dir.path());
    EXPECT_EQ(program_files_common_folder(), dir.path() / "ProgramFilesCommon");
    EXPECT_EQ(program_files_folder(), dir.path() / "ProgramFiles");
    EXPECT_EQ(root_folder(Root::registry), dir.path() / "registry");
    EXPECT_EQ(path_from_windows_text("C:\\x"), dir.path() / "drives" / "c" / "x");

    // In-process settings win over the variable.
    test::TempDir other;
    set_test_root_for_test(other.path());
    EXPECT_EQ(program_files_folder(), other.path() / "ProgramFiles");
    // An empty path leaves this one root without a folder: no value comes back, not the test
    // root's folder and not the variable's.
    set_root_for_test(Root::program_files, fs::path{});
    EXPECT_FALSE(program_files_folder());
    // Dropping the test root also drops the empty program_files entry, so the variable counts
    // again.
    set_test_root_for_test(std::nullopt);
    EXPECT_EQ(program_files_folder(), dir.path() / "ProgramFiles");
  }
  {
    EnvRoot env("relative/root");  // only an absolute folder is taken
    EXPECT_EQ(program_files_folder(), fs::path("/opt"));
  }
}

TEST(Folders, WindowsPathTexts) {
  test::TestRoots roots;
  const auto drives = roots.root() / "drives";
  // Drive letters become lower case, both slashes separate, and doubled separators and "." vanish.
  // A text with "..", with no share after the server or with no root after the drive gives no
  // value.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"C:\\Program Files\\Brivel", drives / "c" / "Program Files" / "Brivel"},
      {"d:/Audio//./Brivel\\", drives / "d" / "Audio" / "Brivel"},
      {"\\\\server\\share\\Brivel", drives / "unc" / "server" / "share" / "Brivel"},
      {"C:\\", drives / "c"},
      {"C:\\Program Files\\..\\..\\etc", std::nullopt},
      {"\\\\server\\..\\x", std::nullopt},
      {"\\\\server", std::nullopt},
      {"C:", std::nullopt},
      {"C:relative", std::nullopt},
      {"\\rooted", std::nullopt},
      {"/usr/lib", std::nullopt},
      {"relative", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(path_from_windows_text(text), expected) << text;
}

}  // namespace
}  // namespace orvane::platform
