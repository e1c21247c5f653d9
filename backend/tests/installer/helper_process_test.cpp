// The real executable in its helper mode, as the elevated copy runs: its command line, the work
// in the test roots, its exit code and its one-line result file; then the launcher against it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installer/catalog.h"
#include "installer/helper.h"
#include "installer/setup/windows.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/env.h"
#include "support/bundle_package.h"
#include "support/development_signer.h"
#include "support/manifest_signer.h"
#include "support/setup_fixture.h"
#include "support/setup_package.h"
#include "support/test_roots.h"
#include "helper_process_fixture.h"

namespace orvane::installer {
namespace {

// The steps share one set of roots and run in order, so `after` is both the state a step must
// leave and the one the next step starts from. Moving a row changes what its neighbours test.
TEST_F(HelperProcessTest, CommandLineWorkAndResultFile) {
  const std::string res = result.string();
  struct Step {
    const char* what;
    std::vector<std::string> args;
    int exit;
    std::optional<std::string> result;  // none: no result file at all
    Bundle after;
  };
  // The tampered and wrongly signed packages are installed with the replace flag "1". With "0" the
  // bundle already in place would be a reason to refuse as well, as the foreign_install rows show,
  // and the rows could not tell the checks apart.
  const std::vector<Step> steps = {
      {"switch alone", {}, 1, std::nullopt, Bundle::none},
      {"install into an empty folder", {"install", pkg1.string(), man1.string(), res, "0"}, 0, R"({"ok":true,"code":"ok"})", Bundle::v1},
      {"no replace over an existing bundle", {"install", pkg2.string(), man2.string(), res, "0"}, 1,
       R"({"ok":false,"code":"foreign_install"})", Bundle::v1},
      {"a replace flag other than 1 is false", {"install", pkg2.string(), man2.string(), res, "01"}, 1,
       R"({"ok":false,"code":"foreign_install"})", Bundle::v1},
      {"package bytes that differ from the manifest", {"install", tampered.string(), man2.string(), res, "1"}, 1,
       R"({"ok":false,"code":"hash_mismatch"})", Bundle::v1},
      {"manifest under another key's signature", {"install", pkg2.string(), untrusted.string(), res, "1"}, 1,
       R"({"ok":false,"code":"manifest_signature"})", Bundle::v1},
      {"relative result path", {"install", pkg2.string(), man2.string(), result.filename().string(), "1"}, 1, std::nullopt, Bundle::v1},
      {"replace", {"install", pkg2.string(), man2.string(), res, "1"}, 0, R"({"ok":true,"code":"ok"})", Bundle::v2},
      {"uninstall", {"uninstall", "brivel", res}, 0, R"({"ok":true,"code":"ok"})", Bundle::none},
      {"uninstall with nothing installed", {"uninstall", "brivel", res}, 0, R"({"ok":true,"code":"ok"})", Bundle::none},
      {"uninstall of a product outside the table", {"uninstall", "other", res}, 1,
       R"({"ok":false,"code":"unknown_product"})", Bundle::none},
  };
  for (const auto& s : steps) {
    // Removed before each step, so that a result file found afterwards was written by this step,
    // and its absence in the rows without a result means something.
    fs::remove(result);
    EXPECT_EQ(run(s.args), s.exit) << s.what;
    if (s.result) {
      EXPECT_EQ(test::read_file(result), *s.result) << s.what;
    } else {
      EXPECT_FALSE(fs::exists(result)) << s.what;
    }
    // Checked after refusals too: a refused replacement must leave the files of v1 as they were.
    EXPECT_EQ(installed(), expected(s.after)) << s.what;
  }
}

// The launcher's side against the real helper: codes kept or folded, the result file gone.
TEST_F(HelperProcessTest, LauncherReadsTheRealHelpersResult) {
  // The launcher starts its own executable as the helper. In a test that would be the test
  // program, so it is pointed at the real one.
  platform::set_own_executable_for_test(exe);
  // Replaces elevation with a plain start, so the helper runs with the test's own rights and
  // without a prompt. TearDown takes back both settings.
  platform::set_elevator_for_test(platform::run_and_wait);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Empty means that the launcher must report success.
    std::optional<InstallerError::Code> error;
    Bundle after;
  };
  const std::string res = result.string();
  // The order matters here too: the first row installs v1, the three refusals must leave it in
  // place, and the last row removes it.
  const std::vector<Case> cases = {
      {"install", {"install", pkg1.string(), man1.string(), res, "0"}, std::nullopt, Bundle::v1},
      {"hash_mismatch is kept", {"install", tampered.string(), man2.string(), res, "1"}, InstallerError::hash_mismatch, Bundle::v1},
      {"foreign_install is kept", {"install", pkg2.string(), man2.string(), res, "0"}, InstallerError::foreign_install, Bundle::v1},
      {"manifest_signature becomes storage_error", {"install", pkg2.string(), untrusted.string(), res, "1"}, InstallerError::storage_error,
       Bundle::v1},
      {"uninstall", {"uninstall", "brivel", res}, std::nullopt, Bundle::none},
  };
  for (const auto& c : cases) {
    // The result path is passed twice, inside the arguments for the helper to write and by itself
    // for the launcher to read. The two must name the same file.
    const auto outcome = run_helper(c.args, result);
    if (c.error) {
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_EQ(outcome.error(), *c.error) << c.what << ": " << outcome.error().text();
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a successful outcome.
      EXPECT_TRUE(outcome) << c.what << ": " << outcome.error().text();
    }
    // The loop never deletes the result file itself, so this shows that run_helper does, after
    // failures as well.
    EXPECT_FALSE(fs::exists(result)) << c.what;
    EXPECT_EQ(installed(), expected(c.after)) << c.what;
  }
}

// The uninstall form against a setup program's installation: the helper runs its uninstaller.
TEST_F(HelperProcessTest, UninstallFormRunsASetupProgramsUninstaller) {
#ifndef ORVANE_SETUP_FIXTURE
  GTEST_SKIP() << "the test setup program is not part of this build";
#else
  const fs::path log = data.path() / "fixture.log";
  // The helper starts the uninstaller with a clean environment: its settings go to the test root.
  roots.set_fixture_env("ORVANE_FIXTURE_LOG", platform::path_text_lossy(log));
  const fs::path bundle = roots.vst3_dir() / "Brivel.vst3";
  const fs::path location = roots.root() / "drives" / "c" / "Program Files" / "Brivel";
  // Reads the entry again on each call, because the cases compare its presence before and after
  // the helper has run.
  const auto entry_present = [] { return read_uninstall_entry(find_product("brivel")->uninstall_key).has_value(); };
  struct Case {
    const char* what;
    const char* uninstall_env;
    bool hold_a_bundle_file;
    int exit;
    std::string result;
    std::string log;
  };
  // The line the test setup program logs for one silent uninstall: the word uninstall and three
  // switches, separated by tabs.
  const std::string silent = "uninstall\t/VERYSILENT\t/SUPPRESSMSGBOXES\t/NORESTART\n";
  // The log tells the two failures apart. With a file held open it must stay empty, so the helper
  // refused before starting the uninstaller; with exit=4 the line is there, so the uninstaller ran
  // and its failure became setup_failed.
  const std::vector<Case> cases = {
      {"its uninstaller removes everything", "", false, 0, R"({"ok":true,"code":"ok"})", silent},
      {"a file of the bundle held open", "", true, 1, R"({"ok":false,"code":"in_use"})", ""},
      {"its uninstaller fails", "exit=4", false, 1, R"({"ok":false,"code":"setup_failed"})", silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Installs again for each case, because the first one removes everything and the others need a
    // full installation to start from.
    ASSERT_EQ(platform::run_and_wait(ORVANE_SETUP_FIXTURE, {}).value_or(-1), 0) << "the setup program installs";
    ASSERT_TRUE(entry_present());
    // Drops whatever the installation logged, so that the comparison below sees only the
    // uninstaller's line.
    fs::remove(log);
    fs::remove(result);
    roots.set_fixture_env("ORVANE_FIXTURE_UNINSTALL", c.uninstall_env);
    {
      // Declared in its own block so that the file is released before the checks below and before
      // the next case installs over it.
      std::optional<platform::HeldFile> held;
      if (c.hold_a_bundle_file) held = std::move(platform::hold_exclusive(bundle / "Contents/x86_64-win/Brivel.vst3").value());
      EXPECT_EQ(run({"uninstall", "brivel", result.string()}), c.exit);
    }
    EXPECT_EQ(test::read_file(result), c.result);
    EXPECT_EQ(test::read_file(log), c.log);
    const bool removed = c.exit == 0;
    // Bundle, uninstaller and uninstall entry must go together or stay together; a failed
    // uninstall may not leave only some of them.
    EXPECT_EQ(fs::exists(bundle), !removed);
    EXPECT_EQ(fs::exists(location / "unins000.exe"), !removed);
    EXPECT_EQ(entry_present(), !removed);
  }
#endif
}

// Two helpers at once (two copies of the program, or two users): while one places a product, the
// other neither places nor removes anything there and answers busy; the first ends as if alone.
TEST_F(HelperProcessTest, SecondHelperIsBusyWhileTheFirstPlaces) {
#ifndef ORVANE_SETUP_FIXTURE
  GTEST_SKIP() << "the test setup program is not part of this build";
#else
  // The first helper runs a setup program that waits, inside the placement, until told to end.
  const auto setup = test::make_setup_package(test::read_file(ORVANE_SETUP_FIXTURE));
  const fs::path setup_pkg = data.path() / "setup.orvanepkg";
  const fs::path setup_man = data.path() / "helper-4444444444444444.manifest";
  write_package(setup_pkg, setup_man, setup);
  const fs::path log = data.path() / "fixture.log";
  const fs::path release = data.path() / "release";
  roots.set_fixture_env("ORVANE_FIXTURE_LOG", platform::path_text_lossy(log));
  // The setup program waits until this file exists. The test creates it further down, and so
  // decides how long the first helper stays inside the placement.
  roots.set_fixture_env("ORVANE_FIXTURE_SETUP", "hold=" + platform::path_text_lossy(release));
  // Written by the thread and read only after join(), so it needs no lock.
  int first_exit = -1;
  // run() returns only when the helper has ended, so the first helper needs its own thread while
  // the second one is tried.
  std::thread first([&] { first_exit = run({"install", setup_pkg.string(), setup_man.string(), result.string(), "0"}); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The log file appears once the setup program has started, which shows that the first helper is
  // now placing files. The time limit keeps a failed start from blocking the test.
  while (!fs::exists(log) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Kept in a variable and not asserted here: ASSERT would leave the function while the thread is
  // still joinable, and its destructor would then call std::terminate.
  const bool placing = fs::exists(log);

  // A separate result file, so that the busy answer cannot overwrite the one the first helper
  // writes later.
  const fs::path second = data.path() / "helper-fedcba9876543210.result";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"a bundle install", {"install", pkg1.string(), man1.string(), second.string(), "1"}},
      {"an uninstall", {"uninstall", "brivel", second.string()}},
  };
  for (const auto& c : cases) {
    if (!placing) break;
    fs::remove(second);
    EXPECT_EQ(run(c.args), 1) << c.what;
    EXPECT_EQ(test::read_file(second), R"({"ok":false,"code":"busy"})") << c.what;
  }
  // Must come before join(), because the first helper cannot end while its setup program waits for
  // this file.
  test::write_file(release, "");
  first.join();
  // Clears the hold and the log, so that the uninstall at the end of the test runs without them.
  roots.set_fixture_env("ORVANE_FIXTURE_SETUP", "");
  roots.set_fixture_env("ORVANE_FIXTURE_LOG", "");
  ASSERT_TRUE(placing) << "the first helper's setup program never started";
  EXPECT_EQ(first_exit, 0);
  EXPECT_EQ(test::read_file(result), R"({"ok":true,"code":"ok"})");
  // Exactly the setup program's files: nothing of the bundle package, nothing removed.
  std::map<std::string, std::string> placed;
  for (const auto& [path, content] : test::setup_bundle_files()) placed[path] = test::sha256_hex(content);
  // The setup program also places this file, so leaving it out would make the exact comparison
  // below fail.
  placed[std::string(test::kSetupExtraFile)] = test::sha256_hex("installed\n");
  EXPECT_EQ(installed(), placed);

  // Once the first is done, the claim is free again.
  fs::remove(second);
  // A claim still held by the ended first helper would make this run answer busy and exit with 1.
  EXPECT_EQ(run({"uninstall", "brivel", second.string()}), 0);
  EXPECT_EQ(installed(), expected(Bundle::none));
#endif
}

}  // namespace
}  // namespace orvane::installer
