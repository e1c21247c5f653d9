// Uninstalling for a user who may not write the plug-in folder: the process drops root's rights
// to those of "nobody", so the removal has to go through the helper.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "uninstall_fixture.h"

namespace orvane::installer {
namespace {

// The data folder is the user's own, private to that user.
void give_to_nobody(const fs::path& top) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::lchown(top.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    ASSERT_EQ(::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
}

TEST_F(Uninstall, UnwritableFolderGoesThroughTheHelper) {
  install_recorded();
  give_to_nobody(roots.root() / "home");
  struct Case {
    const char* what;
    platform::ExitCode answer;
    std::optional<InstallerError::Code> expected;
  } cases[] = {
      {"declined", std::unexpected(platform::SpawnError::declined), InstallerError::permission_denied},
      {"helper failed without a result", 1, InstallerError::storage_error},
  };
  for (const auto& c : cases) {
    count_elevations(c.answer);
    Status st;
    {
      test::AsNobody nobody;
      st = engine.uninstall(paths, "brivel");
    }
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error(), *c.expected) << c.what;
    EXPECT_TRUE(fs::exists(bundle)) << c.what;
    EXPECT_TRUE(load_installed(paths.data_dir).contains("brivel")) << c.what;
  }
  EXPECT_EQ(elevations, 2);
}

TEST_F(Uninstall, SomethingLeftAtTheBundlePathIsInUse) {
  install_recorded();
  give_to_nobody(roots.root() / "home");
  // The "helper" reports success but a link now stands where the bundle was.
  platform::set_elevator_for_test([&](const fs::path&, const std::vector<std::string>&) -> platform::ExitCode {
    const uid_t caller = geteuid();  // the elevated side has root's rights again
    EXPECT_EQ(seteuid(0), 0);
    fs::remove_all(bundle);
    fs::create_directory_symlink(roots.root(), bundle);
    EXPECT_EQ(seteuid(caller), 0);
    return 0;
  });
  Status st;
  {
    test::AsNobody nobody;
    st = engine.uninstall(paths, "brivel");
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), InstallerError::in_use);
  EXPECT_TRUE(load_installed(paths.data_dir).contains("brivel"));
}

}  // namespace
}  // namespace orvane::installer
