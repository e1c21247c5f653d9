#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "installer/installed.h"
#include "installer/tasks.h"
#include "installer/uninstall.h"
#include "platform/file_manager.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/setup_package.h"
#include "support/test_roots.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;

EngineDeps idle_deps() {
  EngineDeps deps;
  deps.verify_manifest = [](std::string_view) -> Result<Manifest> {
    Manifest m;
    m.product = "brivel";
    m.version = "1.2.0";
    m.format = "vst3";
    m.package.size = 1;
    return m;
  };
  deps.installed_products = [](const StoragePaths&) { return std::vector<InstalledProduct>{}; };
  deps.check_url = [](std::string_view) -> Status { return {}; };
  deps.worker = [](WorkerJob) {};
  deps.spawn = [](std::function<void()> body) {
    body();
    return true;
  };
  return deps;
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    paths = storage_paths(roots.root() / "home");
    bundle = roots.vst3_dir() / "Brivel.vst3";
  }
  void TearDown() override {
    platform::set_elevator_for_test({});
    platform::set_file_manager_for_test({});
  }
  void install_recorded() {
    test::write_file(bundle / "Contents" / "x86_64-win" / "Brivel.vst3", "binary");
    ASSERT_TRUE(record_install(paths.data_dir, "brivel", {"1.2.0", 7}));
  }
  int elevations = 0;
  void count_elevations(platform::ExitCode answer) {
    platform::set_elevator_for_test([this, answer](const fs::path&, const std::vector<std::string>&) {
      ++elevations;
      return answer;
    });
  }

  test::TestRoots roots;
  StoragePaths paths;
  fs::path bundle;
  Engine engine{idle_deps()};
};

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

TEST_F(Uninstall, UnwritableFolderGoesThroughTheHelper) {
  install_recorded();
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
