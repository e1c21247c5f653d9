// An installation cut off between placing its bundle and recording it: whichever road comes next
// (the installed list, an install, an uninstall) finishes or undoes it from its intent.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/intent.h"
#include "installer/placement_recovery.h"
#include "installer/worker.h"
#include "support/bundle_package.h"
#include "support/links.h"
#include "uninstall_fixture.h"

namespace orvane::installer {
namespace {

// The two versions share one file whose content and length differ ("one" is 3 bytes, "two!" is 4),
// and each has a file the other lacks, so comparing a folder with either also shows up a mix of
// both.
const test::BundleFiles kV1{{"Contents/x86_64-win/Brivel.vst3", "one"}, {"Contents/Resources/a.txt", "a"}};
const test::BundleFiles kV2{{"Contents/x86_64-win/Brivel.vst3", "two!"},
                            {"Contents/Resources/b.txt", "b"},
                            {"Contents/Resources/presets/p.preset", "p"}};

enum class Folder { none, v1, v2, v2_file_short, v2_extra_file, v2_file_changed, link };
enum class Intent { v2, torn, other_folder };

// put() makes the folder and note() the intent of a cut-off installation of 2.0.0; the readers
// below then show what a road made of them.
class Recovery : public Uninstall {
 protected:
  void SetUp() override {
    Uninstall::SetUp();
    // install_product() takes a package by its path. This one lies directly under the test root,
    // beside the folders that the table test clears for each case.
    test::write_file(package_v1, std::string(v1.bytes.begin(), v1.bytes.end()));
  }

  // False when this system cannot make what the case needs.
  bool put(Folder folder) {
    // Each case alters a copy of the whole second version. Files are only added, so the bundle's
    // path must be empty beforehand, or older files would join the case.
    auto files = kV2;
    switch (folder) {
      case Folder::none: return true;
      case Folder::v1: files = kV1; break;
      case Folder::v2: break;
      case Folder::v2_file_short: files.erase("Contents/Resources/b.txt"); break;
      case Folder::v2_extra_file: files["Contents/Resources/extra.txt"] = "x"; break;
      // The same path and the same length, one byte: only the content tells this folder from a
      // whole one.
      case Folder::v2_file_changed: files["Contents/Resources/b.txt"] = "B"; break;
      case Folder::link:
        // The target gets an entry of its own, so a removal that went through the link would show
        // in names(elsewhere).
        test::write_file(elsewhere / "Contents" / "x", "x");
        fs::create_directories(roots.vst3_dir());
        return test::make_symlink(elsewhere, bundle, true);
    }
    for (const auto& [rel, content] : files) test::write_file(bundle / rel, content);
    return true;
  }

  // A failed ASSERT_TRUE leaves only this function; the calling test goes on.
  void note(Intent intent) {
    auto record = placement_intent(v2.manifest, bundle);
    if (intent == Intent::other_folder) record.bundle = platform::path_text_lossy(elsewhere);
    ASSERT_TRUE(write_intent(paths.data_dir, record));
    if (intent == Intent::torn) {
      const auto text = serialize_intent(record);
      // A sound intent is written first and then replaced by its text less the last 40 characters.
      // The text must be longer than that: size() is unsigned, so a shorter one would wrap and
      // substr() would return it whole.
      test::write_file(paths.data_dir / kIntentFileName, text.substr(0, text.size() - 40));
    }
  }

  std::optional<std::string> recorded() const {
    const auto map = load_installed(paths.data_dir);
    const auto it = map.find("brivel");
    return it == map.end() ? std::nullopt : std::optional(it->second.version);
  }
  // Calling this is itself one of the roads: it settles a pending intent, so it has to come before
  // the checks of what settling left.
  std::optional<std::string> listed() const {
    const auto list = installed_products(paths);
    return list.empty() ? std::nullopt : std::optional(list[0].version);
  }
  // The folder's files as path -> content; nothing when there is no real folder.
  std::optional<test::BundleFiles> folder() const {
    // is_directory() follows links, so a link to a folder has to be ruled out first.
    if (fs::is_symlink(bundle) || !fs::is_directory(bundle)) return std::nullopt;
    return test::read_bundle(bundle);
  }
  std::vector<std::string> names(const fs::path& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception. The order
    // of entries is unspecified, which does no harm here, as elsewhere holds one entry at most.
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
  }

  // The intents are for 2.0.0 and this installs 1.0.0, so the recorded version tells this
  // installation's own work from a settled 2.0.0.
  Status install_v1() {
    return install_product(engine, "dl_0_1", paths.data_dir, v1.manifest, "", package_v1);
  }

  test::BundlePackage v1 = test::make_bundle_package(kV1, "1.0.0");
  test::BundlePackage v2 = test::make_bundle_package(kV2, "2.0.0");
  fs::path package_v1 = roots.root() / "v1.orvanepkg";
  fs::path elsewhere = roots.root() / "elsewhere";
};

struct Case {
  const char* what;
  std::optional<std::string> record;  // before
  Folder folder;
  Intent intent;
  // Once settled:
  bool folder_kept;                      // the folder stands as it was (else it is gone or, for v2, recorded)
  std::optional<std::string> recorded;  // the record then
};

// A folder matching the intent is recorded, even over an older record. One that does not match is
// removed when there is no record and stays when there is one. The last two rows use the same
// changed file as the fourth, yet keep the folder: without a readable intent for this very path
// nothing may be removed.
const Case kCases[] = {
    {"fresh, placed whole: recorded", std::nullopt, Folder::v2, Intent::v2, true, "2.0.0"},
    {"fresh, a file short: removed", std::nullopt, Folder::v2_file_short, Intent::v2, false, std::nullopt},
    {"fresh, a file more: removed", std::nullopt, Folder::v2_extra_file, Intent::v2, false, std::nullopt},
    {"fresh, a file changed: removed", std::nullopt, Folder::v2_file_changed, Intent::v2, false, std::nullopt},
    {"fresh, nothing placed", std::nullopt, Folder::none, Intent::v2, false, std::nullopt},
    {"update cut before its swap: the old bundle stays", "1.0.0", Folder::v1, Intent::v2, true, "1.0.0"},
    {"update cut after its swap: the new version is recorded", "1.0.0", Folder::v2, Intent::v2, true, "2.0.0"},
    {"a link at the bundle's path is never the engine's", std::nullopt, Folder::link, Intent::v2, true, std::nullopt},
    {"a torn intent: the folder is foreign", std::nullopt, Folder::v2_file_changed, Intent::torn, true, std::nullopt},
    {"an intent naming another folder", std::nullopt, Folder::v2_file_changed, Intent::other_folder, true,
     std::nullopt},
};

// Each road settles first, then does its own work as if nothing had been cut off.
TEST_F(Recovery, EveryRoadFinishesOrUndoesTheCutOffPlacement) {
  enum class Road { list, uninstall, install };
  for (const auto road : {Road::list, Road::uninstall, Road::install}) {
    for (const auto& c : kCases) {
      const char* road_name = road == Road::list ? "installed list" : road == Road::uninstall ? "uninstall" : "install";
      SCOPED_TRACE(std::string(road_name) + ": " + c.what);
      // One fixture serves all 30 combinations of road and case, so each starts by clearing what
      // the previous one left. The record is written after this, since it lives in the data
      // folder.
      fs::remove_all(roots.vst3_dir());
      fs::remove_all(paths.data_dir);
      fs::remove_all(elsewhere);
      if (c.record) {
        ASSERT_TRUE(record_install(paths.data_dir, "brivel", {*c.record, 7}));
      }
      if (!put(c.folder)) continue;  // no usable links here
      const auto before = folder();
      const auto elsewhere_before = names(elsewhere);
      note(c.intent);
      // A folder left standing without a record is not the engine's: foreign to every road.
      const bool foreign = c.folder_kept && !c.recorded;

      switch (road) {
        case Road::list: {
          // This call does the settling, so it comes before the other checks. For the update cut
          // after its swap it gives 2.0.0, though the record said 1.0.0 until then.
          EXPECT_EQ(listed(), c.folder_kept && c.folder != Folder::link ? c.recorded : std::nullopt);
          EXPECT_EQ(recorded(), c.recorded);
          if (c.folder == Folder::link) {
            EXPECT_TRUE(fs::is_symlink(bundle));
          } else {
            EXPECT_EQ(folder(), c.folder_kept ? before : std::nullopt);
          }
          break;
        }
        case Road::uninstall: {
          const auto removed = engine.uninstall(paths, "brivel");
          // What counts is the record after settling. A fresh bundle placed whole had none before,
          // yet it is recorded first and can then be uninstalled.
          if (c.recorded) {
            EXPECT_TRUE(removed) << removed.error().text();
            EXPECT_FALSE(fs::exists(bundle));
          } else {
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error(), InstallerError::not_installed);
          }
          break;
        }
        case Road::install: {
          const auto installed = install_v1();
          // True for the link, the torn intent and the intent for another folder. In the other
          // rows settling leaves either nothing or a recorded bundle, and the installation goes
          // through.
          if (foreign) {
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), InstallerError::foreign_install);
          } else {
            EXPECT_TRUE(installed) << installed.error().text();
            EXPECT_EQ(folder(), kV1);
            EXPECT_EQ(recorded(), "1.0.0");
          }
          break;
        }
      }
      EXPECT_FALSE(fs::exists(paths.data_dir / kIntentFileName)) << "settled, the intent goes";
      EXPECT_EQ(names(elsewhere), elsewhere_before) << "nothing outside the bundle folder is touched";
      // An empty or absent folder passes too, as after an uninstall; only an entry beside the
      // bundle fails.
      for (const auto& name : names(roots.vst3_dir())) EXPECT_EQ(name, "Brivel.vst3") << "no remains beside it";
    }
  }
}

// The intent of an installation still running in this process is not settled under it.
TEST_F(Recovery, AnIntentOfARunningInstallationIsLeftAlone) {
  ASSERT_TRUE(put(Folder::v2_file_short));  // as if its files were still arriving
  note(Intent::v2);
  {
    // Stands for the running installation. The claim is held until the end of this block, and its
    // release is the only change before the same list call below removes the remains.
    const auto running = PlacementClaim::wait();
    EXPECT_EQ(listed(), std::nullopt);
    EXPECT_EQ(engine.uninstall(paths, "brivel").error(), InstallerError::not_installed);
    EXPECT_TRUE(fs::exists(paths.data_dir / kIntentFileName));
    EXPECT_EQ(folder(), [] {
      auto files = kV2;
      files.erase("Contents/Resources/b.txt");
      return files;
    }());
  }
  EXPECT_EQ(listed(), std::nullopt);
  EXPECT_FALSE(fs::exists(bundle)) << "once nothing runs, the remains go";
  EXPECT_FALSE(fs::exists(paths.data_dir / kIntentFileName));
}

}  // namespace
}  // namespace orvane::installer
