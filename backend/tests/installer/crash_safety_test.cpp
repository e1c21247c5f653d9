// An installation killed at any instant leaves the old bundle or the new one, never a mix, and
// the next installation recovers and succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "installer/archive.h"
#include "installer/catalog.h"
#include "installer/installed.h"
#include "installer/package_install.h"
#include "installer/place.h"
#include "support/bundle_package.h"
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

struct Version {
  test::BundlePackage package;
  fs::path file;
};

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    versions[0].package = test::make_bundle_package(version_files('a', 12, 600'000), "1.0.0");
    versions[1].package = test::make_bundle_package(version_files('b', 16, 900'000), "2.0.0");
    for (int i = 0; i < 2; ++i) {
      versions[i].file = roots.root() / ("package-" + std::to_string(i) + ".orvanepkg");
      const auto& bytes = versions[i].package.bytes;
      test::write_file(versions[i].file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }

  // What the task worker does in process: read, install, verify strictly, record.
  Status install(const Version& version) {
    const Manifest& manifest = version.package.manifest;
    auto bytes = read_package(version.file, manifest.package.size);
    if (!bytes) return fail(bytes.error());
    const bool replace = load_installed(paths.data_dir).contains("brivel");
    if (auto done = install_package(*bytes, manifest, replace, {}); !done) return done;
    if (auto verified = verify_folder(bundle, manifest, false); !verified) return verified;
    return record_install(paths.data_dir, "brivel", {manifest.version, 1'700'000'000});
  }

  // Runs install() in a child; kills it `delay` after it starts, or waits when `delay` is
  // nothing. Returns how long the child ran and whether it finished on its own.
  std::pair<Clock::duration, bool> run_child(const Version& version, std::optional<Clock::duration> delay) {
    int ready[2];
    if (::pipe(ready) != 0) ADD_FAILURE() << "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      const char go = 1;
      (void)!::write(ready[1], &go, 1);
      ::_exit(install(version) ? 0 : 1);
    }
    ::close(ready[1]);
    char go = 0;
    (void)!::read(ready[0], &go, 1);
    ::close(ready[0]);
    const auto start = Clock::now();
    if (delay) {
      std::this_thread::sleep_for(*delay);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "an undisturbed install failed";
    }
    return {Clock::now() - start, finished};
  }

  // Which version the bundle folder holds exactly; -1 for neither.
  int bundle_version() {
    for (int i = 0; i < 2; ++i) {
      if (verify_folder(bundle, versions[i].package.manifest, false)) return i;
    }
    return -1;
  }

  std::vector<std::string> vst3_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(roots.vst3_dir())) names.push_back(e.path().filename().string());
    return names;
  }

  test::TestRoots roots;
  StoragePaths paths = storage_paths(roots.root() / "appdata");
  fs::path bundle = roots.vst3_dir() / "Brivel.vst3";
  Version versions[2];
};

TEST_F(CrashSafety, KilledInstallLeavesOldOrNewAndTheNextOneSucceeds) {
  ASSERT_TRUE(install(versions[0]));
  // How long one undisturbed install takes here (the median of a few, in both directions).
  std::vector<Clock::duration> runs;
  for (int i = 1; i <= 6; ++i) runs.push_back(run_child(versions[i % 2], std::nullopt).first);
  // Tracks the recent installs, so the instants follow the machine's pace as it changes.
  const auto typical = [&runs] {
    std::vector<Clock::duration> recent(runs.end() - std::min<std::ptrdiff_t>(5, std::ssize(runs)), runs.end());
    std::sort(recent.begin(), recent.end());
    return recent[recent.size() / 2];
  };
  ASSERT_EQ(bundle_version(), 0);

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
    const bool finished = run_child(versions[target], delay).second;
    if (!finished) ++interrupted;

    // The recovery the next install runs first.
    remove_stale_dirs(roots.vst3_dir(), "Brivel.vst3");
    EXPECT_EQ(vst3_names(), std::vector<std::string>{"Brivel.vst3"});
    const int found = bundle_version();
    ASSERT_NE(found, -1) << "the bundle folder is neither version";
    (found == target ? left_new : left_old)++;

    const auto map = load_installed(paths.data_dir);
    ASSERT_TRUE(map.contains("brivel")) << "installed.json does not read";
    const auto& recorded = map.at("brivel").version;
    ASSERT_TRUE(recorded == "1.0.0" || recorded == "2.0.0") << recorded;
    // A record never names a version whose bundle is not in place (it may lag behind a swap).
    if (recorded == versions[target].package.manifest.version) {
      EXPECT_EQ(found, target);
    }

    const auto next_start = Clock::now();
    ASSERT_TRUE(install(versions[target])) << "the next installation failed";
    runs.push_back(Clock::now() - next_start);
    ASSERT_EQ(bundle_version(), target);
    EXPECT_EQ(load_installed(paths.data_dir).at("brivel").version, versions[target].package.manifest.version);
    current = target;
  }
  std::printf("kills: %d interrupted, %d left the old bundle, %d the new one\n", interrupted, left_old, left_new);
  // The instants covered both sides of the swap.
  EXPECT_GT(left_old, 0);
  EXPECT_GT(left_new, 0);
}

}  // namespace
}  // namespace orvane::installer
