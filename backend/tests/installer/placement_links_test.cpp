// Installing while someone who may write in the plug-in folder swaps the folders in use for links.
#include "installer/package_install.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "installer/catalog.h"
#include "installer/place.h"
#include "installer/placement_step.h"
#include "platform/folders.h"
#include "support/links.h"
#include "support/bundle_package.h"
#include "support/test_roots.h"
#include "support/untrusted_folders.h"
#include "package_install_fixture.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using test::BundleFiles;

// ---- Someone who may write in the plug-in folder swaps the staging folder for a link ---------

constexpr std::string_view kStagingPrefix = ".Brivel.vst3.orvane-new-";

// Moves a real folder aside (still inside the plug-in folder) and puts a link in its place: to
// `victim` directly, or through a second link.
bool swap_for_link(const fs::path& folder, const fs::path& victim, bool chain, int n) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
  fs::rename(folder, folder.parent_path() / ("moved-" + std::to_string(n)), ec);
  if (ec) return false;
  fs::path target = victim;
  if (chain) {
    target = folder.parent_path() / ("chain-" + std::to_string(n));
    fs::create_directory_symlink(victim, target, ec);
  }
  fs::create_directory_symlink(target, folder, ec);
  return true;
}

class LinkSwap : public PackageInstall {
 protected:
  void SetUp() override {
    fs::create_directories(victim);
    fs::create_directories(roots.vst3_dir());
  }
  void TearDown() override { set_placement_step_hook_for_test({}); }

  // The staging folder's path, when one is there.
  std::optional<fs::path> staging_folder() {
    for (const auto& e : fs::directory_iterator(roots.vst3_dir())) {
      if (e.path().filename().string().starts_with(kStagingPrefix) && !e.is_symlink()) return e.path();
    }
    return std::nullopt;
  }
  // Nothing landed in the folder the links lead to, and the bundle path holds no link.
  void expect_nothing_escaped(const std::string& what) {
    EXPECT_TRUE(fs::is_empty(victim)) << what << ": " << snapshot(victim).begin()->first;
    EXPECT_FALSE(fs::is_symlink(bundle)) << what;
  }

  fs::path victim = roots.root() / "victim";
};

// Deterministic: at each step that touches the file system, the folder in use is swapped.
TEST_F(LinkSwap, AtEachStepNothingLandsOutsideThePluginFolder) {
  const auto package = test::make_bundle_package(kNew, "2.0.0");
  for (const auto step : {PlacementStep::staged, PlacementStep::file, PlacementStep::flush, PlacementStep::rename,
                          PlacementStep::verify}) {
    for (const bool chain : {false, true}) {
      const std::string what = "step " + std::to_string(static_cast<int>(step)) + (chain ? ", two links" : ", one link");
      fs::remove_all(roots.vst3_dir());
      put_old_bundle();
      int swaps = 0;
      set_placement_step_hook_for_test([&](PlacementStep at) {
        if (at != step || swaps > 0) return;
        // Once the staging folder has taken the bundle's name, the bundle folder is what is swapped.
        const auto folder = step == PlacementStep::verify ? std::optional(bundle) : staging_folder();
        if (folder && swap_for_link(*folder, victim, chain, swaps)) ++swaps;
      });
      const auto result = install_package(package.bytes, package.manifest, true, {});
      set_placement_step_hook_for_test({});
      EXPECT_EQ(swaps, 1) << what;
      expect_nothing_escaped(what);
      // Whatever the outcome, the bundle folder holds one whole bundle.
      const auto now = test::read_bundle(bundle);
      EXPECT_TRUE(now == kOld || (result && now == kNew)) << what;
      if (step != PlacementStep::staged && step != PlacementStep::file) {
        EXPECT_FALSE(result) << what << ": the swapped folder was taken as the bundle";
      }
    }
  }
}

// A racing watcher, as an attacker would run one: every staging folder that appears is swapped.
TEST_F(LinkSwap, ARacingWatcherNeverGetsAFileOutside) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, roots.vst3_dir().c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread watcher([&] {
    alignas(inotify_event) char buffer[4096];
    while (!stop) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || !std::string_view(event->name).starts_with(kStagingPrefix)) continue;
        const int k = swaps.load();
        if (swap_for_link(roots.vst3_dir() / event->name, victim, k % 2 == 1, k)) ++swaps;
      }
    }
  });
  const auto package = test::make_bundle_package(kNew, "2.0.0");
  for (int round = 0; round < 20; ++round) {
    (void)install_package(package.bytes, package.manifest, true, {});
    expect_nothing_escaped("round " + std::to_string(round));
  }
  stop = true;
  watcher.join();
  ::close(watch);
  EXPECT_GT(swaps.load(), 0) << "the watcher never won a race";
}

// ---- Root's own process, not only its helper, keeps out of folders others can change ----------

TEST_F(PackageInstall, AsRootInProcessRefusesAPluginFolderOthersCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no user nobody";
  const fs::path common = roots.root() / "ProgramFilesCommon";
  const fs::path vst3 = roots.vst3_dir();
  // The helper's own cases, with its answer (storage_error).
  const auto cases = test::untrusted_plugin_folders(roots);
  const auto package = test::make_bundle_package(kNew, "2.0.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto prepare = [&] {
      ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
      if (c.owned_by_user) {
        ASSERT_EQ(::chown(c.folder.c_str(), pw->pw_uid, static_cast<gid_t>(-1)), 0);
      }
    };
    // Install: nothing is placed.
    fs::remove_all(common);
    fs::create_directories(vst3);
    prepare();
    EXPECT_EQ(install_package(package.bytes, package.manifest, false, {}), fail(InstallerError::storage_error));
    EXPECT_TRUE(fs::is_empty(vst3));
    // Uninstall: the bundle stays.
    fs::remove_all(common);
    put_old_bundle();
    prepare();
    EXPECT_EQ(uninstall_files("brivel"), fail(InstallerError::storage_error));
    EXPECT_EQ(test::read_bundle(bundle), kOld);
  }
  // The same folders, made safe, are used.
  fs::remove_all(common);
  EXPECT_TRUE(install_package(package.bytes, package.manifest, false, {}));
  EXPECT_TRUE(uninstall_files("brivel"));
  EXPECT_FALSE(fs::exists(bundle));
}

}  // namespace
}  // namespace orvane::installer
