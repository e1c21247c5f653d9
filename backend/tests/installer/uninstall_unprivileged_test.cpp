// Uninstalling for a user who may not write the plug-in folder: the process drops root's rights
// to those of "nobody", so the removal has to go through the helper.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "installer/intent.h"
#include "installer/place.h"
#include "support/bundle_package.h"
#include "support/root_again.h"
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

// The unrecorded remains of an installation cut off in a folder the user may not write: not
// "not installed", but removed through the helper, and the intent with them.
TEST_F(Uninstall, UnrecordedRemainsGoThroughTheHelper) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root to stand in for a user without rights";
  const auto package = test::make_bundle_package({{"Contents/x86_64-win/Brivel.vst3", "binary"}}, "1.2.0");
  test::write_file(bundle / "Contents" / "x86_64-win" / "Brivel.vst3", "half");
  ASSERT_TRUE(write_intent(paths.data_dir, placement_intent(package.manifest, bundle)));
  for (const auto& path : {paths.data_dir, paths.data_dir / kIntentFileName}) {
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  std::vector<std::vector<std::string>> runs;
  platform::set_elevator_for_test([&](const fs::path&, const std::vector<std::string>& args) -> platform::ExitCode {
    runs.push_back(args);
    test::RootAgain root;
    return uninstall_files("brivel") ? 0 : 1;  // the helper's work
  });
  Status st;
  {
    test::AsNobody user;
    EXPECT_TRUE(installed_products(paths).empty()) << "not listed: not what was being placed";
    EXPECT_TRUE(fs::exists(bundle)) << "the list road does not elevate";
    st = engine.uninstall(paths, "brivel");
  }
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][1], "uninstall");
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_FALSE(fs::exists(paths.data_dir / kIntentFileName));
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
