#include <gtest/gtest.h>

#include <future>

#include "platform/registry.h"
#include "support/setup_package.h"
#include "uninstall_fixture.h"

namespace orvane::installer {
namespace {

TEST_F(Uninstall, RecordedBundleInWritableFolderGoesInProcess) {
  install_recorded();
  count_elevations(1);
  ASSERT_TRUE(engine.uninstall(paths, "brivel"));
  EXPECT_EQ(elevations, 0);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_FALSE(load_installed(paths.data_dir).contains("brivel"));
}

TEST_F(Uninstall, RefusalsLeaveEverythingInPlace) {
  EXPECT_EQ(engine.uninstall(paths, "Brivel").error(), InstallerError::unknown_product);
  // A bundle placed by hand: no record, no setup entry.
  test::write_file(bundle / "by-hand.txt", "x");
  EXPECT_EQ(engine.uninstall(paths, "brivel").error(), InstallerError::not_installed);
  EXPECT_TRUE(fs::exists(bundle / "by-hand.txt"));
  // A task of the product still running.
  ASSERT_TRUE(record_install(paths.data_dir, "brivel", {"1.2.0", 7}));
  auto task = engine.start(paths, {"brivel", "Brivel", "1.2.0", "https://x.test/p", "m"});
  ASSERT_TRUE(task);
  EXPECT_EQ(engine.uninstall(paths, "brivel").error(), InstallerError::busy);
  EXPECT_TRUE(fs::exists(bundle / "by-hand.txt"));
  engine.finish(task->id, fail(InstallerError::network));
  EXPECT_NE(engine.uninstall(paths, "brivel").error(), InstallerError::busy);
}

// An uninstall is no task, yet it changes the same folders: while one waits at the elevation
// prompt, neither an installation nor a second uninstall may start.
TEST_F(Uninstall, WhileOneRunsNothingElseStarts) {
  // A setup program's installation, so the removal always takes the helper.
  test::write_file(bundle / "Contents" / "x86_64-win" / "Brivel.vst3", "binary");
  const auto location = roots.root() / "drives" / "c" / "Program Files" / "Brivel";
  test::write_file(location / "unins000.exe", "MZ");
  for (const auto& [name, value] : {std::pair<std::u16string, std::u16string>{u"DisplayName", u"Brivel"},
                                    {u"DisplayVersion", u"1.2.0"},
                                    {u"InstallLocation", u"C:\\Program Files\\Brivel"},
                                    {u"UninstallString", u"C:\\Program Files\\Brivel\\unins000.exe"}}) {
    ASSERT_TRUE(platform::reg_set_string(platform::RegistryRoot::local_machine, platform::RegistryView::bits64,
                                         test::uninstall_key(), name, value));
  }
  const StartRequest request{"brivel", "Brivel", "1.2.0", "https://x.test/p", "m"};

  // A declined prompt ends the uninstall and frees the engine again.
  count_elevations(std::unexpected(platform::SpawnError::declined));
  EXPECT_EQ(engine.uninstall(paths, "brivel").error(), InstallerError::permission_denied);

  std::promise<void> at_prompt, answered;
  auto answer = answered.get_future().share();
  platform::set_elevator_for_test([&](const fs::path&, const std::vector<std::string>&) -> platform::ExitCode {
    at_prompt.set_value();
    answer.wait();
    fs::remove_all(bundle);  // what the uninstaller does
    return 0;
  });
  auto first = std::async(std::launch::async, [&] { return engine.uninstall(paths, "brivel"); });
  at_prompt.get_future().wait();
  EXPECT_EQ(engine.start(paths, request).error(), InstallerError::busy);
  EXPECT_EQ(engine.uninstall(paths, "brivel").error(), InstallerError::busy);
  EXPECT_TRUE(engine.tasks().empty());
  answered.set_value();
  EXPECT_TRUE(first.get());

  // Once it has ended, an installation starts; an uninstall still waits for that one.
  auto task = engine.start(paths, request);
  ASSERT_TRUE(task);
  EXPECT_EQ(engine.uninstall(paths, "brivel").error(), InstallerError::busy);
  engine.finish(task->id, fail(InstallerError::network));
  EXPECT_EQ(engine.uninstall(paths, "brivel").error(), InstallerError::not_installed);
}

// A setup program's installation that also has a record of ours: the uninstaller removes it, and
// the record goes with it.
TEST_F(Uninstall, SetupInstallWithARecordLosesTheRecord) {
  install_recorded();
  const auto location = roots.root() / "drives" / "c" / "Program Files" / "Brivel";
  test::write_file(location / "unins000.exe", "MZ");
  for (const auto& [name, value] : {std::pair<std::u16string, std::u16string>{u"DisplayName", u"Brivel"},
                                    {u"DisplayVersion", u"1.3.0"},
                                    {u"InstallLocation", u"C:\\Program Files\\Brivel"},
                                    {u"UninstallString", u"C:\\Program Files\\Brivel\\unins000.exe"}}) {
    ASSERT_TRUE(platform::reg_set_string(platform::RegistryRoot::local_machine, platform::RegistryView::bits64,
                                         test::uninstall_key(), name, value));
  }
  std::vector<std::string> helper_args;
  platform::set_elevator_for_test([&](const fs::path&, const std::vector<std::string>& args) -> platform::ExitCode {
    helper_args = args;
    fs::remove_all(bundle);
    fs::remove_all(location);
    platform::reg_delete_key(platform::RegistryRoot::local_machine, platform::RegistryView::bits64,
                             test::uninstall_key());
    return 0;
  });
  ASSERT_TRUE(engine.uninstall(paths, "brivel"));
  ASSERT_EQ(helper_args.size(), 4u) << "always through the helper";
  EXPECT_TRUE(fs::exists(paths.data_dir / "installed.json"));
  EXPECT_TRUE(load_installed(paths.data_dir).empty());
}

TEST_F(Uninstall, OpenFolderTargets) {
  std::vector<fs::path> opened;
  platform::set_file_manager_for_test([&](const fs::path& p) {
    opened.push_back(p);
    return true;
  });
  EXPECT_EQ(open_folder("nope").error(), InstallerError::unknown_product);
  EXPECT_TRUE(opened.empty());
  ASSERT_TRUE(open_folder("brivel"));  // not installed: the plug-in folder
  install_recorded();
  ASSERT_TRUE(open_folder("brivel"));
  EXPECT_EQ(opened, (std::vector<fs::path>{roots.vst3_dir(), bundle}));
  platform::set_file_manager_for_test([](const fs::path&) { return false; });
  EXPECT_EQ(open_folder("brivel").error(), InstallerError::storage_error);
}

}  // namespace
}  // namespace orvane::installer
