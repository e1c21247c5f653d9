// Setup programs and uninstallers run with root's rights: how they start, and what a local user
// who may change the folders they come from can do about it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/catalog.h"
#include "installer/package_install.h"
#include "installer/placement_step.h"
#include "installer/setup/windows.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/env.h"
#include "support/setup_fixture.h"
#include "support/setup_package.h"
#include "support/test_roots.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;

const KnownProduct& brivel() { return *find_product("brivel"); }

// Shares one sequence among the start tests: each puts folders into some state, calls run_setup or
// run_uninstaller, then reads the log to see which programs ran. Without root's rights or a user
// nobody, SetUp skips and the test body does not run.
class SetupStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the programs run with root's rights";
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user nobody";
    nobody = pw->pw_uid;
    roots.set_fixture_env("ORVANE_FIXTURE_LOG", log.string());
    program = test::read_file(ORVANE_SETUP_FIXTURE);
  }
  // An empty hook takes the place of one a test left behind when an ASSERT ended it early; that
  // hook would hold references to locals that are gone.
  void TearDown() override { set_placement_step_hook_for_test({}); }

  Status run_setup() {
    const auto package = test::make_setup_package(program);
    return install_package(package.bytes, package.manifest, false, {});
  }
  // Removes the installed plug-in, the product's folder, its uninstall entry and the log, so the
  // next round counts its runs from zero. It leaves the setup root alone; tests that change that
  // folder have to rebuild it themselves.
  void clear_installation() {
    fs::remove_all(roots.vst3_dir() / "Brivel.vst3");
    fs::remove_all(location);
    platform::reg_delete_key(platform::RegistryRoot::local_machine, platform::RegistryView::bits64,
                             test::uninstall_key());
    fs::remove(log);
  }
  // Returns the log lines that begin with `kind`. A log that does not exist counts as no runs,
  // which is what the refusal cases expect.
  std::vector<std::string> runs(std::string_view kind) const {
    std::vector<std::string> out;
    std::istringstream in(fs::exists(log) ? test::read_file(log) : "");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(kind)) out.push_back(line);
    }
    return out;
  }
  // A program of someone else's, which leaves a mark when it runs.
  void put_foreign_program(const fs::path& path) {
    // The mark is appended to by absolute path, so it turns up whatever working folder the program
    // is started in.
    test::write_file(path, "#!/bin/sh\necho ran >> '" + mark.string() + "'\n");
    fs::permissions(path, fs::perms(0755));
  }

  // Members are initialised in the order of declaration: `log` and `mark` need `scratch`,
  // `programs` needs `roots`, and `setup_root` needs `programs`. Moving a path above its source
  // would read an object not yet built.
  test::TestRoots roots;
  test::TempDir scratch;
  uid_t nobody = 0;
  std::string program;
  fs::path log = scratch.path() / "fixture.log";
  fs::path mark = scratch.path() / "foreign-program-ran";
  fs::path programs = roots.root() / "ProgramFiles";
  fs::path setup_root = programs / "Orvane Audio Labs";
  fs::path location = roots.root() / "drives" / "c" / "Program Files" / "Brivel";
};

// ---- A clean start --------------------------------------------------------------------------

struct Recorded {
  std::string cwd;
  std::set<int> fds;
  std::vector<std::string> env;
};

// Each line is a key, a tab and a value, and "end" closes a record. The lines "cwd\t/", "fd\t0",
// "end" give one record with cwd "/" and fds {0}. A line without a tab is a key with an empty
// value; lines after the last "end" are dropped.
std::vector<Recorded> read_records(const fs::path& file) {
  std::vector<Recorded> out;
  Recorded current;
  std::istringstream in(test::read_file(file));
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    const auto key = line.substr(0, tab);
    const auto value = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    if (key == "cwd") current.cwd = value;
    if (key == "fd") current.fds.insert(std::stoi(value));
    if (key == "env") current.env.push_back(value);
    // The exchange leaves `current` empty, so descriptors and variables of one program do not
    // count towards the next.
    if (key == "end") out.push_back(std::exchange(current, {}));
  }
  return out;
}

TEST_F(SetupStart, SetupProgramAndUninstallerStartClean) {
  const fs::path record = scratch.path() / "record";
  roots.set_fixture_env("ORVANE_FIXTURE_RECORD", record.string());
  // What the launcher may leave around: variables of its own and descriptors without close-on-exec.
  test::set_env("ORVANE_SECRET_SETTING", "1");
  test::set_env("PKEXEC_UID", "0");
  // Neither open passes O_CLOEXEC, so a plain fork and exec would hand both descriptors on.
  const int stray_a = ::open("/dev/null", O_RDONLY);
  const int stray_b = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Numbers below 3 would hide a leak, because 0, 1 and 2 are expected in the child.
  ASSERT_GE(stray_a, 3);
  ASSERT_GE(stray_b, 3);
  const fs::path cwd_before = fs::current_path();
  // A child that merely inherited its working folder would record the scratch folder, which
  // matches neither expectation below.
  fs::current_path(scratch.path());

  const auto installed = run_setup();
  const auto removed = run_uninstaller(brivel());

  // The process state is put back before the first ASSERT on the outcomes, since a failed ASSERT
  // leaves the test at once and later tests would inherit the folder and variables.
  fs::current_path(cwd_before);
  ::close(stray_a);
  ::close(stray_b);
  test::unset_env("ORVANE_SECRET_SETTING");
  test::unset_env("PKEXEC_UID");
  ASSERT_TRUE(installed) << installed.error().text();
  ASSERT_TRUE(removed) << removed.error().text();

  const auto records = read_records(record);
  ASSERT_EQ(records.size(), 2u) << "the setup program, then its uninstaller";
  // These names may be present but need not be; only PATH is required, and with the exact value
  // checked below.
  const std::set<std::string> allowed{"PATH", "DISPLAY", "XAUTHORITY", "LANG"};
  for (const auto& r : records) {
    SCOPED_TRACE(r.cwd);
    EXPECT_EQ(r.fds, (std::set<int>{0, 1, 2}));
    bool fixed_path = false;
    for (const auto& e : r.env) {
      const auto name = e.substr(0, e.find('='));
      EXPECT_TRUE(allowed.contains(name)) << e;
      EXPECT_FALSE(name.starts_with("ORVANE_") || name.starts_with("PKEXEC_")) << e;
      if (e == "PATH=" + std::string(platform::kProgramPath)) fixed_path = true;
    }
    EXPECT_TRUE(fixed_path);
  }
  // The setup program in its own working folder; the uninstaller in none of the product's.
  EXPECT_EQ(fs::path(records[0].cwd).parent_path(), setup_root);
  // regex_match covers the whole name, so "setup-" must be followed by exactly 16 lower-case
  // hexadecimal digits and nothing else.
  EXPECT_TRUE(std::regex_match(fs::path(records[0].cwd).filename().string(), std::regex("setup-[0-9a-f]{16}")));
  EXPECT_EQ(records[1].cwd, "/");
}

// ---- The uninstaller's file and folders --------------------------------------------------------

TEST_F(SetupStart, UninstallerRunsOnlyFromTheAdministratorsOwnFolders) {
  const fs::path uninstaller = location / std::string(test::kSetupUninstaller);
  const fs::path above = location.parent_path();  // "Program Files" of drive c
  struct Case {
    const char* what;
    std::function<void()> tamper;
    bool runs;
  };
  // Each row spoils one property of a fresh installation. The last row changes nothing and shows
  // that the refusals come from the tampering.
  const std::vector<Case> cases = {
      {"a link to a program", [&] {
         // The program itself stays in the same folder with its owner and mode unchanged, so the
         // link is the only thing left to refuse.
         fs::rename(uninstaller, location / "real.exe");
         fs::create_symlink(location / "real.exe", uninstaller);
       }, false},
      {"owned by a user", [&] { ASSERT_EQ(::chown(uninstaller.c_str(), nobody, static_cast<gid_t>(-1)), 0); }, false},
      {"writable by its group", [&] { fs::permissions(uninstaller, fs::perms(0775)); }, false},
      {"its folder writable by others", [&] { fs::permissions(location, fs::perms(0777)); }, false},
      {"a folder above writable by its group", [&] { fs::permissions(above, fs::perms(0775)); }, false},
      {"a folder above owned by a user", [&] { ASSERT_EQ(::chown(above.c_str(), nobody, static_cast<gid_t>(-1)), 0); },
       false},
      {"a folder above is a link", [&] {
         fs::rename(above, above.parent_path() / "elsewhere");
         fs::create_directory_symlink(above.parent_path() / "elsewhere", above);
       }, false},
      {"the administrator's own", [] {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole tree goes, not just the product's folder, because some rows change the owner or
    // mode of the folder above it or replace that folder with a link.
    fs::remove_all(roots.root() / "drives");
    clear_installation();
    ASSERT_TRUE(run_setup());
    c.tamper();
    const auto outcome = run_uninstaller(brivel());
    if (c.runs) {
      EXPECT_TRUE(outcome) << outcome.error().text();
    } else {
      // A spoiled uninstaller gives the same error as a product that is not installed, and the log
      // must show that nothing was started.
      EXPECT_EQ(outcome, fail(InstallerError::not_installed)) << "an unusable entry";
    }
    EXPECT_EQ(runs("uninstall").size(), c.runs ? 1u : 0u);
  }
}

// ---- The setup root's folders ------------------------------------------------------------------

TEST_F(SetupStart, SetupRootOthersCanChangeIsRefused) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"setup root is a link", [&] {
         // The target lies outside `programs`, so removing `programs` takes away only the link;
         // the loop removes the target separately.
         fs::create_directories(roots.root() / "elsewhere");
         fs::create_directory_symlink(roots.root() / "elsewhere", setup_root);
       }},
      {"setup root owned by a user", [&] { ASSERT_EQ(::chown(setup_root.c_str(), nobody, static_cast<gid_t>(-1)), 0); }},
      {"setup root writable by its group", [&] { fs::permissions(setup_root, fs::perms(0775)); }},
      {"setup root writable by others", [&] { fs::permissions(setup_root, fs::perms(0777)); }},
      {"program files folder writable by others, even sticky", [&] { fs::permissions(programs, fs::perms(01777)); }},
      {"program files folder owned by a user", [&] { ASSERT_EQ(::chown(programs.c_str(), nobody, static_cast<gid_t>(-1)), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(programs);
    fs::remove_all(roots.root() / "elsewhere");
    clear_installation();
    fs::create_directories(programs);
    // The link row needs the name free, because creating a link over an existing folder fails. The
    // choice goes by the row's text, so a new link row must also end in "a link".
    if (!std::string_view(c.what).ends_with("a link")) fs::create_directories(setup_root);
    c.prepare();
    EXPECT_EQ(run_setup(), fail(InstallerError::storage_error));
    EXPECT_TRUE(runs("setup").empty()) << "nothing ran";
    EXPECT_FALSE(fs::exists(roots.vst3_dir() / "Brivel.vst3"));
  }
  // The same folders, made safe, are used.
  fs::remove_all(programs);
  // Neither folder exists at this point, so this also shows that an installation creates them when
  // they are missing.
  EXPECT_TRUE(run_setup());
  EXPECT_EQ(runs("setup").size(), 1u);
}

// ---- Someone swaps the working folder ----------------------------------------------------------

bool exchange(const fs::path& a, const fs::path& b) {
  // RENAME_EXCHANGE swaps both names in one atomic step, so neither is missing in between. Both
  // paths must exist and lie on the same file system.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Gives the first entry whose name starts with "setup-", or nothing when there is none or the
// folder cannot be opened. The tests' own "trap" and "evil" do not match.
std::optional<fs::path> working_folder(const fs::path& setup_root) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(setup_root, ec)) {
    if (e.path().filename().string().starts_with("setup-")) return e.path();
  }
  return std::nullopt;
}

// Deterministic: at each step at which the working folder stands, it is exchanged for a folder
// holding a program of someone else's under the setup program's name.
TEST_F(SetupStart, WorkingFolderSwappedAtEachStep) {
  const fs::path trap = setup_root / "trap";
  for (const auto step : {PlacementStep::setup_folder, PlacementStep::setup_program}) {
    SCOPED_TRACE(static_cast<int>(step));
    fs::remove_all(programs);
    fs::remove(mark);
    clear_installation();
    put_foreign_program(trap / "brivel-1.0.0-setup.exe");
    int swaps = 0;
    set_placement_step_hook_for_test([&](PlacementStep at) {
      // Only the first call at the chosen step swaps; a second exchange would put the real folder
      // back under its name.
      if (at != step || swaps > 0) return;
      if (const auto work = working_folder(setup_root); work && exchange(*work, trap)) ++swaps;
    });
    (void)run_setup();
    // The hook refers to `swaps` and `step`, which end with this round.
    set_placement_step_hook_for_test({});
    // Without a completed swap the two checks below would pass without testing anything.
    EXPECT_EQ(swaps, 1);
    EXPECT_FALSE(fs::exists(mark)) << "someone else's program ran as root";
    EXPECT_EQ(runs("setup").size(), 1u) << "the program written is the one that ran";
  }
}

// A racing watcher, as an attacker would run one: each working folder that appears is exchanged
// for one of the attacker's, and a program written into that folder is replaced at once.
TEST_F(SetupStart, ARacingWatcherNeverGetsItsProgramRun) {
  fs::create_directories(setup_root);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch stands before the thread and the first installation start, so no new working folder
  // goes unreported.
  ASSERT_GE(::inotify_add_watch(watch, setup_root.c_str(), IN_CREATE | IN_ONLYDIR), 0);
  const fs::path trap = setup_root / "trap";
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread watcher([&] {
    alignas(inotify_event) char buffer[4096];
    int trap_watch = -1;
    while (!stop) {
      // The 5 ms limit lets the loop see `stop` even when no event arrives.
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events vary in length: a fixed header, then `len` bytes of name. The offset moves on
        // before any `continue`, so skipped events cannot stall the loop.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const std::string name = event->name;
        if (event->wd != trap_watch && name.starts_with("setup-")) {
          // An inotify watch follows the folder, not its name. Set on the trap before the
          // exchange, it reports files written there once the trap bears the working folder's
          // name.
          trap_watch = ::inotify_add_watch(watch, trap.c_str(), IN_CLOSE_WRITE);
          if (exchange(setup_root / name, trap)) ++swaps;
        } else if (event->wd == trap_watch && name.ends_with("-setup.exe")) {
          // The folder now named as the working folder got the program: ours replaces it.
          std::error_code ec;
          fs::rename(setup_root / "evil", *working_folder(setup_root) / name, ec);
        }
      }
    }
  });
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(trap);
    put_foreign_program(trap / "placeholder");
    put_foreign_program(setup_root / "evil");
    clear_installation();
    (void)run_setup();
    EXPECT_FALSE(fs::exists(mark)) << "someone else's program ran as root";
  }
  // The thread is stopped and joined before the descriptor is closed, so it cannot poll a closed
  // or reused one.
  stop = true;
  watcher.join();
  ::close(watch);
  // One swap in the five rounds is enough, as timing decides the rest; with none, the rounds would
  // have proved nothing.
  EXPECT_GT(swaps.load(), 0) << "the watcher never won a race";
}

}  // namespace
}  // namespace orvane::installer
