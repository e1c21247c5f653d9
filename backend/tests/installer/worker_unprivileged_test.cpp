// The worker for a user who may not write the plug-in folder: the process drops root's rights
// to those of "nobody" and the helper gets them back, as the elevation prompt would give them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/intent.h"
#include "support/root_again.h"
#include "worker_fixture.h"

namespace orvane::installer {
namespace {

struct Elevation {
  const char* what;
  // killed_after_placing: the helper placed the bundle and was killed before it could answer.
  enum { granted, declined, not_started, killed_after_placing } answer;
  std::optional<InstallerError::Code> error;
  bool placed;  // the bundle is in place and recorded afterwards
  // Before the task: the unrecorded remains of an installation cut off in this folder, which the
  // user may not remove; the helper replaces them.
  bool remains = false;
};

void PrintTo(const Elevation& c, std::ostream* os) { *os << c.what; }

class NotWritableFolderTest : public HelperBranchTest, public ::testing::WithParamInterface<Elevation> {};

TEST_P(NotWritableFolderTest, GoesThroughTheHelper) {
  const auto& c = GetParam();
  // The user may write the data folder but not the plug-in folder.
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root to stand in for a user without rights";
  fs::create_directories(paths.downloads_dir);
  for (const auto& dir : {base.path(), base.path() / "Orvane Audio Labs", paths.data_dir, paths.downloads_dir}) {
    ASSERT_EQ(::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  fs::create_directories(roots.vst3_dir());
  test::write_file(package_file(), served);  // reused, so the user's side needs no network
  if (c.remains) {
    test::write_file(bundle() / "Contents" / "Resources" / "moduleinfo.json", "{}");
    ASSERT_TRUE(write_intent(paths.data_dir, placement_intent(package.manifest, bundle())));
    ASSERT_EQ(::chown((paths.data_dir / kIntentFileName).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }

  std::optional<Task> during;
  Status cancel_during;
  std::vector<std::string> helper_args;
  platform::set_elevator_for_test([&](const fs::path& program, const std::vector<std::string>& args) -> platform::ExitCode {
    during = engine.tasks().front();
    cancel_during = engine.cancel(during->id);
    helper_args = args;
    switch (c.answer) {
      case Elevation::granted: {
        test::RootAgain root;
        return run_elevated(program, args);
      }
      case Elevation::declined: return std::unexpected(platform::SpawnError::declined);
      case Elevation::not_started: return std::unexpected(platform::SpawnError::failed);
      case Elevation::killed_after_placing: {
        test::RootAgain root;
        (void)run_elevated(program, args);
        fs::remove(args[4]);
        return 1;
      }
    }
    return 1;
  });

  Task done;
  {
    test::AsNobody user;
    auto task = start(package.manifest, dev.sign(package.manifest));
    ASSERT_TRUE(task) << task.error().text();
    done = finished(task->id);
  }

  ASSERT_TRUE(during) << "the helper was never asked for";
  EXPECT_EQ(during->status, TaskStatus::installing);
  EXPECT_EQ(during->install_progress, 0.2f);
  ASSERT_FALSE(cancel_during);
  EXPECT_EQ(cancel_during.error(), InstallerError::busy) << "no cancel once installing";
  ASSERT_EQ(helper_args.size(), 6u);
  EXPECT_EQ(helper_args[0], "--orvane-helper");
  EXPECT_EQ(helper_args[1], "install");
  EXPECT_EQ(helper_args[2], package_file().string());
  EXPECT_EQ(fs::path(helper_args[3]).parent_path(), paths.data_dir);
  EXPECT_EQ(fs::path(helper_args[4]).parent_path(), paths.data_dir);
  EXPECT_EQ(helper_args[5], c.remains ? "1" : "0") << "only the engine's own remains are replaced";
  EXPECT_TRUE(exchange_files().empty()) << "the manifest and result files must go";

  if (c.error) {
    EXPECT_EQ(done.status, TaskStatus::failed);
    EXPECT_EQ(done.error, *c.error) << describe(done);
    EXPECT_EQ(done.install_progress, 0.2f);
    EXPECT_TRUE(fs::exists(package_file())) << "the package stays for another try";
  }
  if (c.error && !c.placed) {
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_FALSE(recorded_version());
  } else if (c.error) {
    // Not stranded: what the helper placed is recorded, so it is listed and can be reinstalled
    // or removed.
    EXPECT_EQ(digests(test::read_bundle(bundle())), digests(files));
    EXPECT_EQ(recorded_version(), "1.0.0");
    EXPECT_FALSE(fs::exists(paths.data_dir / "placement.json"));
  } else {
    ASSERT_EQ(done.status, TaskStatus::completed) << describe(done);
    EXPECT_EQ(digests(test::read_bundle(bundle())), digests(files));
    EXPECT_EQ(recorded_version(), "1.0.0");
    EXPECT_FALSE(fs::exists(package_file()));
    EXPECT_FALSE(fs::exists(paths.data_dir / kIntentFileName));
  }
}

// Whatever creation mask the user has, what the application keeps (its data folder, the
// downloads folder, the packages, the helper's exchange files, the installed list) is that
// user's alone: nobody else may swap an older package or another record in.
TEST_F(HelperBranchTest, DataStaysPrivateUnderAnOpenCreationMask) {
#ifndef ORVANE_SETUP_FIXTURE
  GTEST_SKIP() << "the test setup program is not part of this build";
#else
  const auto mode_of = [](const fs::path& path) -> unsigned {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  std::map<std::string, unsigned> modes;
  platform::set_elevator_for_test([&](const fs::path& program, const std::vector<std::string>& args) {
    if (args.size() != 6) return run_elevated(program, args);  // the uninstall form
    modes["data folder"] = mode_of(paths.data_dir);
    modes["downloads folder"] = mode_of(paths.downloads_dir);
    modes["package"] = mode_of(args[2]);
    modes["manifest exchange file"] = mode_of(args[3]);
    auto code = run_elevated(program, args);
    modes["result exchange file"] = mode_of(args[4]);
    return code;
  });
  const mode_t mask = ::umask(0);
  // A setup program goes through the helper (and its uninstall too); then a bundle, into a
  // folder this process may write, is installed here and recorded.
  const auto setup = test::make_setup_package(test::read_file(ORVANE_SETUP_FIXTURE), "1.0.0");
  served = as_text(setup.bytes);
  auto through_helper = start(setup.manifest, dev.sign(setup.manifest));
  const auto helper_done = through_helper ? finished(through_helper->id) : Task{};
  const auto removed = engine.uninstall(paths, "brivel");
  served = as_text(package.bytes);
  auto here = start();
  const auto here_done = here ? finished(here->id) : Task{};
  ::umask(mask);
  ASSERT_TRUE(through_helper) << through_helper.error().text();
  EXPECT_EQ(helper_done.status, TaskStatus::completed) << describe(helper_done);
  EXPECT_TRUE(removed) << removed.error().text();
  ASSERT_TRUE(here) << here.error().text();
  EXPECT_EQ(here_done.status, TaskStatus::completed) << describe(here_done);
  modes["installed list"] = mode_of(paths.data_dir / "installed.json");
  EXPECT_EQ(modes, (std::map<std::string, unsigned>{{"data folder", 0700},
                                                    {"downloads folder", 0700},
                                                    {"installed list", 0600},
                                                    {"manifest exchange file", 0600},
                                                    {"package", 0600},
                                                    {"result exchange file", 0600}}));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Worker, NotWritableFolderTest,
    ::testing::Values(Elevation{"granted", Elevation::granted, std::nullopt, true},
                      Elevation{"declined", Elevation::declined, InstallerError::permission_denied, false},
                      Elevation{"helper not started", Elevation::not_started, InstallerError::storage_error, false},
                      Elevation{"helper killed after placing", Elevation::killed_after_placing,
                                InstallerError::storage_error, true},
                      Elevation{"granted over the remains of a cut-off installation", Elevation::granted, std::nullopt,
                                true, true}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace orvane::installer
