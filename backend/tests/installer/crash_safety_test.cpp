// An installation killed at any instant leaves the old bundle or the new one, never a mix, and
// the next run recovers: the product is installed and recorded (or cleanly absent), nothing of the
// engine's is left over, and no install, reinstall or uninstall is refused.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <thread>

#include "installer/catalog.h"
#include "installer/installed.h"
#include "installer/intent.h"
#include "installer/place.h"
#include "installer/placement_step.h"
#include "installer/tasks.h"
#include "installer/worker.h"
#include "platform/process.h"
#include "support/bundle_package.h"
#include "support/development_signer.h"
#include "support/env.h"
#include "support/root_again.h"
#include "support/test_roots.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Two versions that share some paths (with other contents) and differ in others, so a mix of
// the two verifies against neither.
test::BundleFiles version_files(char flavour, int count, std::size_t first_size) {
  test::BundleFiles files;
  files["Contents/x86_64-win/Brivel.vst3"] = std::string(first_size, flavour);
  for (int i = 0; i < count; ++i) {
    const std::string dir = (i % 3 == 0) ? "Contents/Resources/" : "Contents/Resources/Presets/";
    files[dir + flavour + "-" + std::to_string(i) + ".bin"] = std::string(4'000 + 997 * (i % 17), flavour);
    files[dir + "shared-" + std::to_string(i) + ".txt"] = std::string(1 + i, flavour);
  }
  files["desktop.ini"] = std::string("flavour ") + flavour;
  return files;
}

// Six files, so that most kills fit into little time.
test::BundleFiles small_files(char flavour) {
  test::BundleFiles files;
  files["Contents/x86_64-win/Brivel.vst3"] = std::string(20'000, flavour);
  files["Contents/Resources/moduleinfo.json"] = std::string("{\"f\":\"") + flavour + "\"}";
  files[std::string("Contents/Resources/") + flavour + ".bin"] = std::string(3'000, flavour);
  files["Contents/Resources/Presets/shared.preset"] = std::string(100, flavour);
  files[std::string("Contents/Resources/Presets/") + flavour + ".preset"] = std::string(50, flavour);
  files["desktop.ini"] = std::string("flavour ") + flavour;
  return files;
}

struct Version {
  test::BundlePackage package;
  fs::path file;
  std::string signed_text;
};

enum class Road { in_process, helper };
// Who is killed: the application (its helper, if one runs, runs on), its helper, or both at once.
enum class Victim { app, helper, both };
enum class Action { install, list, uninstall };

// How a run in a child process ended.
struct Outcome {
  bool finished = false;  // on its own, not killed
  int code = -1;          // 0 success, 1 + the error's index, 255 anything else
  Clock::duration app{};  // from the start of the action to the end of the process
  std::optional<Clock::duration> helper;  // the helper's own run, when one was started
};

int exit_code(const Status& status) { return status ? 0 : 1 + static_cast<int>(status.error().index()); }

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    big[0] = make(version_files('a', 12, 600'000), "1.0.0", "big-0");
    big[1] = make(version_files('b', 16, 900'000), "2.0.0", "big-1");
    small[0] = make(small_files('c'), "1.0.0", "small-0");
    small[1] = make(small_files('d'), "2.0.0", "small-1");
  }
  void TearDown() override {
    test::unset_env("ORVANE_TEST_ROOT");
    platform::set_own_executable_for_test(std::nullopt);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  Version make(const test::BundleFiles& files, const std::string& version, const std::string& name,
               const std::vector<test::ZipEntry>& extra = {}) {
    Version v;
    v.package = test::make_bundle_package(files, version, test::kZipDeflate, extra);
    v.file = roots.root() / (name + ".orvanepkg");
    const auto& bytes = v.package.bytes;
    test::write_file(v.file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    v.signed_text = dev.sign(v.package.manifest);
    return v;
  }

  // The task worker's install step: settle, write down, place (here or through the helper),
  // verify, record.
  Status install(const Version& version) {
    return install_product(engine, "dl_0_1", paths.data_dir, version.package.manifest, version.signed_text,
                           version.file);
  }

  // Whether the helper road can run here: root to stand in for a user without rights, and the
  // real executable trusting the development key.
  std::optional<std::string> helper_unavailable() {
#ifndef ORVANE_HUB_EXE
    return "the executable is not part of this build";
#else
    if (!dev.matches_builtin_key()) return "this build trusts another manifest key";
    if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr) return "needs root to stand in for a user without rights";
    return std::nullopt;
#endif
  }

  // Runs `body` in a child process (its exit code is the child's) and kills it `delay` after it
  // started, or waits when there is no delay.
  Outcome run_child(const std::function<int()>& body, std::optional<Clock::duration> delay = std::nullopt) {
    return run_child(Road::in_process, Victim::app, body, delay);
  }

  // The same on a road: on the helper road the child gives up root's rights, so the plug-in
  // folder takes the helper, which gets them back. `victim` says whom the delay kills.
  Outcome run_child(Road road, Victim victim, const std::function<int()>& body, std::optional<Clock::duration> delay) {
    int ready[2], report[2];
    if (::pipe(ready) != 0 || ::pipe(report) != 0) ADD_FAILURE() << "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(report[0]);
      ::setpgid(0, 0);
      std::optional<test::AsNobody> user;
      if (road == Road::helper) user.emplace();
      // The helper as the elevation prompt would start it, killed when it is the victim.
      platform::set_elevator_for_test([&](const fs::path& program, const std::vector<std::string>& args) {
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t helper = -1;
        {
          test::RootAgain root;
          helper = ::fork();
          if (helper == 0) {
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
          }
        }
        if (helper < 0) return platform::ExitCode(std::unexpected(platform::SpawnError::failed));
        const auto start = Clock::now();
        if (victim == Victim::helper && delay) {
          std::this_thread::sleep_for(*delay);
          ::kill(helper, SIGKILL);
        }
        int status = 0;
        while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
        }
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        (void)!::write(report[1], &ns, sizeof ns);
        return platform::ExitCode(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
      });
      const char go = 1;
      (void)!::write(ready[1], &go, 1);
      ::_exit(body());
    }
    ::setpgid(pid, pid);  // whichever of the two runs first
    ::close(ready[1]);
    ::close(report[1]);
    char go = 0;
    (void)!::read(ready[0], &go, 1);
    ::close(ready[0]);
    const auto start = Clock::now();
    if (delay && victim != Victim::helper) {
      std::this_thread::sleep_for(*delay);
      ::kill(victim == Victim::both ? -pid : pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome out;
    out.app = Clock::now() - start;
    out.finished = WIFEXITED(status);
    out.code = out.finished ? WEXITSTATUS(status) : 255;
    // A helper left without its application (this process is the subreaper) ends before anything
    // is looked at.
    for (;;) {
      if (::waitpid(-pid, nullptr, 0) < 0 && errno != EINTR) break;
    }
    std::int64_t ns = 0;
    if (::read(report[0], &ns, sizeof ns) == static_cast<ssize_t>(sizeof ns)) out.helper = std::chrono::nanoseconds(ns);
    ::close(report[0]);
    return out;
  }

  // Which of `versions` the folder holds exactly (every file's size and SHA-256, no other file);
  // -1 for neither, -2 when there is no folder.
  int folder_version(const fs::path& folder, const Version (&versions)[2]) {
    if (!fs::exists(fs::symlink_status(folder))) return -2;
    for (int i = 0; i < 2; ++i) {
      if (verify_folder(folder, versions[i].package.manifest, false)) return i;
    }
    return -1;
  }

  std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::optional<std::string> recorded() {
    const auto map = load_installed(paths.data_dir);
    const auto it = map.find("brivel");
    return it == map.end() ? std::nullopt : std::optional(it->second.version);
  }

  test::TestRoots roots;
  StoragePaths paths = storage_paths(roots.root() / "appdata");
  fs::path bundle = roots.vst3_dir() / "Brivel.vst3";
  test::DevelopmentSigner dev;
  Engine engine;
  Version big[2];
  Version small[2];
};

TEST_F(CrashSafety, KilledInstallLeavesOldOrNewAndTheNextOneSucceeds) {
  ASSERT_TRUE(install(big[0]));
  // How long one undisturbed install takes here (the median of a few, in both directions).
  std::vector<Clock::duration> runs;
  for (int i = 1; i <= 6; ++i) runs.push_back(run_child([&, i] { return exit_code(install(big[i % 2])); }).app);
  // Tracks the recent installs, so the instants follow the machine's pace as it changes.
  const auto typical = [&runs] {
    std::vector<Clock::duration> recent(runs.end() - std::min<std::ptrdiff_t>(5, std::ssize(runs)), runs.end());
    std::sort(recent.begin(), recent.end());
    return recent[recent.size() / 2];
  };
  ASSERT_EQ(folder_version(bundle, big), 0);

  constexpr int kKills = 64;
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  int current = 0;
  int left_old = 0, left_new = 0, interrupted = 0;
  for (int k = 0; k < kKills; ++k) {
    const int target = 1 - current;
    SCOPED_TRACE("kill " + std::to_string(k) + " installing version " + std::to_string(target));
    // Instants spread evenly over the whole install (and a little past it), jittered.
    const auto delay = std::chrono::duration_cast<Clock::duration>(typical() * ((k + jitter(random)) / kKills * 1.2));
    const auto run = run_child([&] { return exit_code(install(big[target])); }, delay);
    if (!run.finished) ++interrupted;

    // The recovery the next install runs first.
    remove_stale_dirs(roots.vst3_dir(), "Brivel.vst3");
    EXPECT_EQ(names(roots.vst3_dir()), std::vector<std::string>{"Brivel.vst3"});
    const int found = folder_version(bundle, big);
    ASSERT_GE(found, 0) << "the bundle folder is neither version";
    (found == target ? left_new : left_old)++;

    const auto map = load_installed(paths.data_dir);
    ASSERT_TRUE(map.contains("brivel")) << "installed.json does not read";
    const auto& recorded = map.at("brivel").version;
    ASSERT_TRUE(recorded == "1.0.0" || recorded == "2.0.0") << recorded;
    // A record never names a version whose bundle is not in place (it may lag behind a swap).
    if (recorded == big[target].package.manifest.version) {
      EXPECT_EQ(found, target);
    }

    const auto next_start = Clock::now();
    ASSERT_TRUE(install(big[target])) << "the next installation failed";
    runs.push_back(Clock::now() - next_start);
    ASSERT_EQ(folder_version(bundle, big), target);
    EXPECT_EQ(load_installed(paths.data_dir).at("brivel").version, big[target].package.manifest.version);
    current = target;
  }
  std::printf("kills: %d interrupted, %d left the old bundle, %d the new one\n", interrupted, left_old, left_new);
  // The instants covered both sides of the swap.
  EXPECT_GT(left_old, 0);
  EXPECT_GT(left_new, 0);
}

// Killed the moment the bundle took its name, before its record: whichever road comes next finds
// the product installed, not a foreign folder.
TEST_F(CrashSafety, FreshInstallKilledRightAfterPlacingIsNotStranded) {
  for (const auto road : {Action::list, Action::install, Action::uninstall}) {
    SCOPED_TRACE(road == Action::list ? "list" : road == Action::install ? "install" : "uninstall");
    fs::remove_all(roots.vst3_dir());
    fs::remove_all(paths.data_dir);
    const auto killed = run_child([&] {
      set_placement_step_hook_for_test([](PlacementStep step) {
        if (step == PlacementStep::verify) ::_exit(42);
      });
      return exit_code(install(small[0]));
    });
    ASSERT_EQ(killed.code, 42) << "the run did not stop where the bundle is placed";
    ASSERT_EQ(folder_version(bundle, small), 0);
    ASSERT_EQ(recorded(), std::nullopt) << "the state of the fault: placed, not recorded";

    switch (road) {
      case Action::list: {
        const auto list = installed_products(paths);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].version, "1.0.0");
        EXPECT_EQ(recorded(), "1.0.0");
        break;
      }
      case Action::install: {
        const auto updated = install(small[1]);
        EXPECT_TRUE(updated) << updated.error().text();
        EXPECT_EQ(folder_version(bundle, small), 1);
        EXPECT_EQ(recorded(), "2.0.0");
        break;
      }
      case Action::uninstall: {
        const auto removed = engine.uninstall(paths, "brivel");
        EXPECT_TRUE(removed) << removed.error().text();
        EXPECT_FALSE(fs::exists(bundle));
        EXPECT_EQ(recorded(), std::nullopt);
        break;
      }
    }
    EXPECT_FALSE(fs::exists(paths.data_dir / kIntentFileName));
  }
}

// A previous copy whose deletion was cut off half-way is never put back as the bundle: not after
// a swap, not after an uninstall, even when the bundle folder then goes and an install that gets
// refused runs the clean-up.
TEST_F(CrashSafety, HalfDeletedOldCopyNeverComesBack) {
  test::ZipEntry unlisted;
  unlisted.name = "Brivel.vst3/unlisted.txt";
  unlisted.data = "x";
  const auto refused = make(small_files('e'), "3.0.0", "refused", {unlisted});
  for (const bool swap : {true, false}) {
    SCOPED_TRACE(swap ? "after a swap" : "after an uninstall");
    fs::remove_all(roots.vst3_dir());
    fs::remove_all(paths.data_dir);
    ASSERT_TRUE(install(small[0]));
    const auto killed = run_child([&] {
      // Deletes every other file of the folder being deleted, then dies.
      set_placement_step_hook_for_test([&](PlacementStep step) {
        if (step != PlacementStep::discard) return;
        for (const auto& entry : fs::directory_iterator(roots.vst3_dir())) {
          if (!entry.path().filename().string().starts_with(".Brivel.vst3.")) continue;
          std::vector<fs::path> files;
          for (const auto& f : fs::recursive_directory_iterator(entry.path())) {
            if (f.is_regular_file()) files.push_back(f.path());
          }
          std::sort(files.begin(), files.end());
          for (std::size_t i = 0; i < files.size(); i += 2) fs::remove(files[i]);
        }
        ::_exit(42);
      });
      return exit_code(swap ? install(small[1]) : engine.uninstall(paths, "brivel"));
    });
    ASSERT_EQ(killed.code, 42) << "the run never reached the deletion";

    fs::remove_all(bundle);  // by hand, say
    const auto again = install(refused);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), InstallerError::archive_rejected);
    EXPECT_EQ(folder_version(bundle, small), -2) << "a partial copy came back as the bundle";
    EXPECT_TRUE(names(roots.vst3_dir()).empty());
  }
}

// Kills spread over whole runs (the first and last 5 % included) of fresh installs and of
// replacements in both directions, in this process and through the helper (the application, its
// helper or both killed): right after each
// kill the bundle is whole old, whole new or absent, and whatever runs next (the list, an
// uninstall, an install) is never refused and ends with the product installed and recorded and
// nothing of the engine's left over.
// One road of the kill test: who runs the placement, who is killed, and fresh installs or
// replacements (old to new and new to old by turns).
struct KillScenario {
  const char* what;
  Road road;
  Victim victim;
  bool fresh;
};

class KillsAnywhere : public CrashSafety {
 protected:
  void run_scenarios(std::initializer_list<KillScenario> scenarios);
};

TEST_F(KillsAnywhere, InProcessLeaveNothingStrandedOrPartial) {
  run_scenarios({
      {"in process, fresh", Road::in_process, Victim::app, true},
      {"in process, replacing", Road::in_process, Victim::app, false},
  });
}

TEST_F(KillsAnywhere, AroundTheHelperLeaveNothingStrandedOrPartial) {
  if (const auto why = helper_unavailable()) GTEST_SKIP() << *why;
  run_scenarios({
      {"helper killed, fresh", Road::helper, Victim::helper, true},
      {"helper killed, replacing", Road::helper, Victim::helper, false},
      {"application killed, its helper runs on, fresh", Road::helper, Victim::app, true},
      {"application killed, its helper runs on, replacing", Road::helper, Victim::app, false},
      {"application and helper killed, fresh", Road::helper, Victim::both, true},
      {"application and helper killed, replacing", Road::helper, Victim::both, false},
  });
}

void KillsAnywhere::run_scenarios(std::initializer_list<KillScenario> scenarios) {
  constexpr int kKills = 10;  // per scenario
#ifdef ORVANE_HUB_EXE
  test::set_env("ORVANE_TEST_ROOT", platform::path_text_lossy(roots.root()));
  platform::set_own_executable_for_test(fs::path(ORVANE_HUB_EXE));
#endif
  // A helper whose application was killed is handed to this process, which waits for it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The user owns the data folder and what is in it (records this process writes as root for
  // the set-up included: they are private to their owner), not the plug-in folder.
  fs::create_directories(paths.data_dir);
  const auto hand_data_to_user = [&] {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::geteuid() != 0) return;
    ASSERT_EQ(::chown(paths.data_dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(paths.data_dir)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << entry.path();
    }
  };
  hand_data_to_user();

  std::mt19937 random(2718);
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  int left_before = 0, left_placed = 0, placed_unrecorded = 0;
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.what);
    // Fresh: nothing installed before. Replacing: what the last run left, the other version next.
    int current = 0;
    if (s.fresh) {
      fs::remove_all(bundle);
      ASSERT_TRUE(record_removal(paths.data_dir, "brivel"));
    } else {
      ASSERT_TRUE(install(small[current]));
    }
    hand_data_to_user();
    const auto child = [&](Action action, const Version& version, std::optional<Clock::duration> delay) {
      return run_child(s.road, s.victim, [&] {
        switch (action) {
          case Action::install: return exit_code(install(version));
          case Action::list: (void)installed_products(paths); return 0;
          case Action::uninstall: return exit_code(engine.uninstall(paths, "brivel"));
        }
        return 255;
      }, delay);
    };
    // The span a kill lands in: the helper's own run when it is the victim, else the application's.
    const auto span_of = [&](const Outcome& o) { return s.victim == Victim::helper ? o.helper.value_or(o.app) : o.app; };
    std::vector<Clock::duration> runs;
    for (int i = 0; i < 3; ++i) {
      if (s.fresh) fs::remove_all(bundle);
      const int to = s.fresh ? 1 : 1 - current;
      const auto run = child(Action::install, small[to], std::nullopt);
      ASSERT_EQ(run.code, 0) << "an undisturbed install failed";
      runs.push_back(span_of(run));
      current = to;
    }
    // The recent runs, so the instants follow the machine's pace as it changes.
    const auto typical = [&runs] {
      std::vector<Clock::duration> recent(runs.end() - std::min<std::ptrdiff_t>(5, std::ssize(runs)), runs.end());
      std::sort(recent.begin(), recent.end());
      return recent[recent.size() / 2];
    };

    int interrupted = 0, absent = 0, old = 0, fresh = 0;
    for (int k = 0; k < kKills; ++k) {
      const int from = s.fresh ? -3 : current;  // -3: nothing before
      const int to = s.fresh ? k % 2 : 1 - current;
      const Version& target = small[to];
      SCOPED_TRACE("kill " + std::to_string(k) + " installing version " + std::to_string(to));
      if (s.fresh) {
        fs::remove_all(bundle);
        ASSERT_TRUE(record_removal(paths.data_dir, "brivel"));
      }
      const double u = jitter(random);
      const double at = k == 0 ? 0.05 * u : k == kKills - 1 ? 0.95 + 0.05 * u : (k + u) / kKills;
      const auto killed = child(Action::install, target, std::chrono::duration_cast<Clock::duration>(typical() * at));
      if (!killed.finished || (s.victim == Victim::helper && killed.code != 0)) ++interrupted;

      // Right after the kill: whole old, whole new or absent; a restorable name is a whole copy;
      // no record file torn.
      const int found = folder_version(bundle, small);
      ASSERT_NE(found, -1) << "the bundle folder is a mix";
      ASSERT_TRUE(found == -2 || found == to || found == from) << "the bundle folder is " << found;
      (found == -2 ? absent : found == to ? fresh : old)++;
      if (found == to && recorded() != target.package.manifest.version) ++placed_unrecorded;
      const std::string set_aside = ".Brivel.vst3.orvane-old-";
      for (const auto& name : names(roots.vst3_dir())) {
        if (name.starts_with(set_aside) && is_random_hex(std::string_view(name).substr(set_aside.size()))) {
          EXPECT_GE(folder_version(roots.vst3_dir() / name, small), 0) << name << " is not a whole copy";
        }
      }
      if (fs::exists(paths.data_dir / "installed.json")) {
        EXPECT_EQ(test::read_file(paths.data_dir / "installed.json"),
                  serialize_installed(load_installed(paths.data_dir)))
            << "installed.json is torn";
      }
      if (fs::exists(paths.data_dir / kIntentFileName)) {
        EXPECT_TRUE(read_intent(paths.data_dir)) << "torn intent";
      }

      // The next run, undisturbed.
      switch (k % 3) {
        case 0: {
          ASSERT_EQ(child(Action::list, target, std::nullopt).code, 0);
          const int there = folder_version(bundle, small);
          ASSERT_NE(there, -1);
          if (there >= 0) {
            EXPECT_EQ(recorded(), small[there].package.manifest.version) << "what is in place is recorded";
          }
          break;
        }
        case 1: {
          const auto removed = child(Action::uninstall, target, std::nullopt);
          ASSERT_TRUE(removed.code == 0 || removed.code == 1 + InstallerError::not_installed)
              << "uninstall refused with " << removed.code;
          EXPECT_EQ(folder_version(bundle, small), -2);
          EXPECT_EQ(recorded(), std::nullopt);
          break;
        }
        default: break;
      }
      const auto next = child(Action::install, target, std::nullopt);
      ASSERT_EQ(next.code, 0) << "the next installation was refused or failed";
      runs.push_back(span_of(next));
      EXPECT_EQ(folder_version(bundle, small), to);
      EXPECT_EQ(recorded(), target.package.manifest.version);
      EXPECT_EQ(names(roots.vst3_dir()), std::vector<std::string>{"Brivel.vst3"}) << "engine folders left over";
      for (const auto& name : names(paths.data_dir)) {
        // Only a killed application leaves its helper's exchange files (no road clears them).
        if (s.road == Road::helper && s.victim != Victim::helper && name.starts_with("helper-")) continue;
        EXPECT_EQ(name, "installed.json") << "left over in the data folder";
      }
      current = to;
    }
    std::printf("%s: %d kills, %d interrupted; after them %d absent, %d old, %d new\n", s.what, kKills, interrupted,
                absent, old, fresh);
    left_before += absent + old;
    left_placed += fresh;
  }
  std::printf("kills that left the new bundle placed but not yet recorded: %d\n", placed_unrecorded);
  // The instants covered both sides of the placement.
  EXPECT_GT(left_before, 0);
  EXPECT_GT(left_placed, 0);
}

}  // namespace
}  // namespace orvane::installer
