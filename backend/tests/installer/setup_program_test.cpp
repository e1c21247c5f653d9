// Setup programs and their uninstallers through the real process layer, with the test setup
// program (support/setup_fixture.h) standing in for a product's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "installer/catalog.h"
#include "installer/package_install.h"
#include "installer/setup/windows.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "support/env.h"
#include "support/bundle_package.h"
#include "support/setup_fixture.h"
#include "support/setup_package.h"
#include "support/test_roots.h"
#include "support/wine.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const KnownProduct& brivel() { return *find_product("brivel"); }

class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ORVANE_SETUP_FIXTURE
    GTEST_SKIP() << "the test setup program is not part of this build";
#else
    fixture = ORVANE_SETUP_FIXTURE;
#endif
    // The programs started here find the test roots the same way the helper does.
    test::set_env("ORVANE_TEST_ROOT", platform::path_text_lossy(roots.root()));
    roots.set_fixture_env("ORVANE_FIXTURE_LOG", platform::path_text_lossy(log));
  }
  void TearDown() override {
    test::unset_env("ORVANE_TEST_ROOT");
    set_uninstall_deadline_for_test(std::nullopt);
  }

  // The engine starts the programs with a clean environment: their settings go to the test root.
  void set_env(const char* name, const std::string& value) { roots.set_fixture_env(name, value); }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> uninstall_runs() const {
    std::vector<std::string> runs;
    for (const auto& line : log_lines()) {
      if (line.starts_with("uninstall")) runs.push_back(line);
    }
    return runs;
  }

  Status run_setup(std::string_view bytes) {
    const auto package = test::make_setup_package(bytes);
    return install_package(package.bytes, package.manifest, false, {});
  }
  void install_fixture() {
    set_env("ORVANE_FIXTURE_SETUP", "");
    ASSERT_TRUE(run_setup(test::read_file(fixture)));
    ASSERT_TRUE(fs::exists(uninstaller()));
  }
  void clear_installation() {
    fs::remove_all(bundle);
    fs::remove_all(location);
    platform::reg_delete_key(platform::RegistryRoot::local_machine, platform::RegistryView::bits64,
                             test::uninstall_key());
  }
  bool entry_present() const { return read_uninstall_entry(brivel().uninstall_key).has_value(); }
  fs::path uninstaller() const { return location / std::string(test::kSetupUninstaller); }

  test::TestRoots roots;
  test::TempDir scratch;
  fs::path fixture;
  fs::path log = scratch.path() / "fixture.log";
  fs::path setup_root = roots.root() / "ProgramFiles" / "Orvane Audio Labs";
  fs::path bundle = roots.vst3_dir() / "Brivel.vst3";
  fs::path location = roots.root() / "drives" / "c" / "Program Files" / "Brivel";
};

TEST_F(SetupProgram, ExitCodesAndTheWorkingFolder) {
  const std::string program = test::read_file(fixture);
  struct Case {
    const char* what;
    std::string setup_env;
    std::string bytes;
    bool other_file_in_root;
    std::optional<InstallerError::Code> error;
  };
  const std::vector<Case> cases = {
      {"exit 0", "", program, false, std::nullopt},
      {"exit 1", "exit=1", program, false, InstallerError::setup_failed},
      {"exit 2: cancelled by the user", "exit=2", program, true, InstallerError::cancelled},
      {"exit 5: cancelled by the user", "exit=5", program, false, InstallerError::cancelled},
      // Linux keeps only the low eight bits (194): still not 0, 2 or 5.
      {"exit 3010: a restart is needed", "exit=3010", program, false, InstallerError::setup_failed},
      {"bytes that are no program", "", "not a program of this system\n", true, InstallerError::storage_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_installation();
    fs::remove(log);
    set_env("ORVANE_FIXTURE_SETUP", c.setup_env);
    // Working folders of earlier runs, and something of someone else's when the case wants it.
    test::write_file(setup_root / "setup-0123456789abcdef" / "brivel-0.9.0-setup.exe", "old copy");
    fs::create_directories(setup_root / "setup-");
    if (c.other_file_in_root) test::write_file(setup_root / "keep.txt", "not ours");

    const auto outcome = run_setup(c.bytes);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.error);
    } else {
      EXPECT_TRUE(outcome) << outcome.error().text();
    }
    EXPECT_EQ(fs::exists(bundle / "Contents/x86_64-win/Brivel.vst3"), !c.error) << "placed only by a successful run";

    // The program ran in a fresh "setup-<16 hex>" folder of the setup root, which is gone again
    // with the program's copy, like the earlier ones; the root stays only for someone else's file.
    const auto lines = log_lines();
    if (c.bytes == program) {
      ASSERT_EQ(lines.size(), 1u);
      const auto tab = lines[0].find('\t', 6);
      const fs::path cwd = lines[0].substr(6, tab - 6);
      EXPECT_EQ(cwd.parent_path(), setup_root);
      EXPECT_TRUE(std::regex_match(cwd.filename().string(), std::regex("setup-[0-9a-f]{16}"))) << cwd;
      EXPECT_EQ(fs::path(lines[0].substr(tab + 1)), cwd / "brivel-1.0.0-setup.exe");
      EXPECT_FALSE(fs::exists(cwd));
    } else {
      EXPECT_TRUE(lines.empty());
    }
    if (c.other_file_in_root) {
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(setup_root)) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
      fs::remove(setup_root / "keep.txt");
    } else {
      EXPECT_FALSE(fs::exists(setup_root));
    }
  }
}

TEST_F(SetupProgram, StorageFailuresBeforeTheRun) {
  // Something that is no folder where the setup root belongs: nothing is run or removed.
  test::write_file(setup_root, "not a folder");
  EXPECT_EQ(run_setup(test::read_file(fixture)), fail(InstallerError::storage_error));
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(test::read_file(setup_root), "not a folder");
}

TEST_F(SetupProgram, UninstallerOutcomes) {
  const std::vector<std::string> silent{"uninstall\t/VERYSILENT\t/SUPPRESSMSGBOXES\t/NORESTART"};
  struct Case {
    const char* what;
    std::string uninstall_env;
    std::optional<fs::path> held;  // relative to the test root
    std::optional<std::chrono::milliseconds> deadline;
    std::optional<InstallerError::Code> error;
    bool started;
    std::chrono::milliseconds at_least, below;
  };
  const fs::path bundle_file = fs::relative(bundle, roots.root()) / "Contents/x86_64-win/Brivel.vst3";
  const fs::path program_file = fs::relative(location, roots.root()) / "Brivel.exe";
  const std::vector<Case> cases = {
      {"removes everything", "", {}, {}, std::nullopt, true, 0ms, 10s},
      {"a file of the bundle held open", "", bundle_file, {}, InstallerError::in_use, false, 0ms, 10s},
      {"a file of the install location held open", "", program_file, {}, InstallerError::in_use, false, 0ms, 10s},
      // Checks at 0, 200, 400, 600 and 800 ms: the first one after the removal at 700 ms says ok
      // (the bound leaves room for a loaded machine, far below the 60 s deadline).
      {"removal by a copy after 700 ms", "delay=700", {}, {}, std::nullopt, true, 700ms, 2500ms},
      {"the entry stays", "leave=entry", {}, 600ms, InstallerError::setup_failed, true, 600ms, 10s},
      {"a file of the bundle stays", "leave=file", {}, 600ms, InstallerError::setup_failed, true, 600ms, 10s},
      {"non-zero exit", "exit=3", {}, {}, InstallerError::setup_failed, true, 0ms, 10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_installation();
    install_fixture();
    fs::remove(log);
    set_env("ORVANE_FIXTURE_UNINSTALL", c.uninstall_env);
    set_uninstall_deadline_for_test(c.deadline);

    Status outcome;
    const auto began = std::chrono::steady_clock::now();
    {
      std::optional<platform::HeldFile> held;
      if (c.held) held = std::move(platform::hold_exclusive(roots.root() / *c.held).value());
      outcome = run_uninstaller(brivel());
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);

    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.error);
    } else {
      EXPECT_TRUE(outcome) << outcome.error().text();
      EXPECT_FALSE(entry_present());
      EXPECT_FALSE(fs::exists(bundle));
      EXPECT_FALSE(fs::exists(uninstaller()));
    }
    EXPECT_EQ(uninstall_runs(), c.started ? silent : std::vector<std::string>{});
    if (!c.started || c.uninstall_env == "exit=3") {
      EXPECT_TRUE(entry_present()) << "nothing removed";
      EXPECT_TRUE(fs::exists(bundle));
    }
    EXPECT_GE(took, c.at_least);
    // Wine starts a program (and the uninstaller's copy of itself) far slower than Windows.
    EXPECT_LT(took, test::under_wine() ? c.below * 3 : c.below);
  }
}

TEST_F(SetupProgram, UninstallerWithoutAValidEntry) {
  EXPECT_EQ(run_uninstaller(brivel()), fail(InstallerError::not_installed));
  install_fixture();
  platform::reg_set_string(platform::RegistryRoot::local_machine, platform::RegistryView::bits64,
                           test::uninstall_key(), u"DisplayName", u"brivel");
  EXPECT_EQ(run_uninstaller(brivel()), fail(InstallerError::not_installed));
  EXPECT_TRUE(uninstall_runs().empty());
}

}  // namespace
}  // namespace orvane::installer
