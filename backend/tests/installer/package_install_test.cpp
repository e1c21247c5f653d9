/*
 * Takes install_package from package bytes and manifest down to the folder on disk, and checks
 * both the returned code and what then lies in the plug-in folder. The tests follow the stages of
 * an install: checks on size, hash and product before anything on disk changes, then clearing of
 * stale folders and staging, then the move to the bundle's name. They share the PackageInstall
 * fixture, whose old and new bundles differ in names and contents, so a mixture of the two passes
 * for neither. Tables of cases rebuild the folder for each case, except where an unchanged folder
 * is the very thing under test.
 */
#include "installer/package_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/catalog.h"
#include "platform/folders.h"
#include "support/links.h"
#include "support/bundle_package.h"
#include "support/test_roots.h"
#include "package_install_fixture.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using test::BundleFiles;

// Leaving out the mode keeps unix_mode empty, so the entry carries no file type of its own; the
// symbolic link case passes one to turn its data, "/etc", into a link target.
test::ZipEntry zip_entry(std::string name, std::string data, std::optional<std::uint32_t> mode = std::nullopt) {
  test::ZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.unix_mode = mode;
  return entry;
}

TEST_F(PackageInstall, ChecksBeforeStagingLeaveTheFolderAsItWas) {
  struct Case {
    const char* what;
    void (*spoil)(test::BundlePackage&);
    InstallerError::Code code;
  };
  // Each case spoils one thing in an otherwise good package. Flipping a single bit keeps the size
  // right, so that case gets past the size check and has to be caught by the hash. The capitals
  // case pins down that the digest is compared as lower-case text.
  const Case cases[] = {
      {"one byte short", [](test::BundlePackage& p) { p.bytes.pop_back(); }, InstallerError::size_mismatch},
      {"one byte more", [](test::BundlePackage& p) { p.bytes.push_back(0); }, InstallerError::size_mismatch},
      {"one byte changed", [](test::BundlePackage& p) { p.bytes[p.bytes.size() / 2] ^= 1; },
       InstallerError::hash_mismatch},
      {"hash in capitals", [](test::BundlePackage& p) {
         for (char& c : p.manifest.package.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }, InstallerError::hash_mismatch},
      {"other product", [](test::BundlePackage& p) { p.manifest.product = "brivel2"; }, InstallerError::unknown_product},
  };
  put_old_bundle();
  put_stale_folders();
  // The snapshot includes the stale folders. Since it must still match after each refusal, these
  // checks have to run before the clean-up of stale folders, not just before staging.
  const auto before = snapshot(roots.vst3_dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto package = test::make_bundle_package(kNew, "2.0.0");
    c.spoil(package);
    std::vector<float> progress;
    const auto result = install_package(package.bytes, package.manifest, true, [&](float f) { progress.push_back(f); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.code);
    // The same bytes as read from a file, with the digest taken while reading them.
    auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(package.bytes.size());
    std::copy(package.bytes.begin(), package.bytes.end(), copy.get());
    // The digest is taken from the spoiled bytes, as a real read would do, so this overload must
    // reach the same code by comparing it with the manifest.
    const PackageBytes read(std::move(copy), package.bytes.size(),
                            test::sha256_hex({reinterpret_cast<const char*>(package.bytes.data()), package.bytes.size()}));
    EXPECT_EQ(install_package(read, package.manifest, true, [&](float f) { progress.push_back(f); }), fail(c.code));
    EXPECT_EQ(snapshot(roots.vst3_dir()), before);
    EXPECT_TRUE(progress.empty());
  }
}

TEST_F(PackageInstall, UnresolvableBundleFolderIsStorageError) {
  platform::set_root_for_test(platform::Root::program_files_common, fs::path());
  const auto package = test::make_bundle_package(kNew, "2.0.0");
  EXPECT_EQ(install_package(package.bytes, package.manifest, false, {}), fail(InstallerError::storage_error));
}

TEST_F(PackageInstall, RefusedArchiveLeavesNoStagingAndTheOldBundle) {
  struct Case {
    const char* what;
    std::vector<test::ZipEntry> extra;
  };
  // The extra entry goes in while the package is built, so size and hash still agree with the
  // manifest and the refusal has to come from looking at the archive's entries.
  const Case cases[] = {
      {"file not in manifest", {zip_entry("Brivel.vst3/Contents/extra.dll", "MZ")}},
      {"path leaves the root", {zip_entry("Brivel.vst3/../evil.txt", "x")}},
      {"symbolic link", {zip_entry("Brivel.vst3/link", "/etc", test::kModeSymlink)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(roots.vst3_dir());
    put_old_bundle();
    put_stale_folders();
    const auto package = test::make_bundle_package(kNew, "2.0.0", test::kZipDeflate, c.extra);
    const auto result = install_package(package.bytes, package.manifest, true, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), InstallerError::archive_rejected);
    // The stale folders went before staging; the staging folder went after the refusal.
    EXPECT_EQ(vst3_names(), std::vector<std::string>{"Brivel.vst3"});
    EXPECT_EQ(test::read_bundle(bundle), kOld);
    EXPECT_FALSE(fs::exists(roots.root() / "evil.txt"));
  }
}

TEST_F(PackageInstall, SuccessReportsExtractionThenOneAndReplacesTheBundle) {
  put_old_bundle();
  put_stale_folders();
  const auto package = test::make_bundle_package(kNew, "2.0.0");
  std::vector<float> progress;
  ASSERT_TRUE(install_package(package.bytes, package.manifest, true, [&](float f) { progress.push_back(f); }));
  // kNew has five files, one of them empty, so six values are due: five during extraction and the
  // closing 1.0. This has to be an ASSERT, because the index size() - 2 further down would wrap
  // around on a shorter list.
  ASSERT_EQ(progress.size(), kNew.size() + 1);
  EXPECT_EQ(progress.back(), 1.0f);
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_LE(progress[i], 0.9f);
    if (i > 0) {
      EXPECT_GT(progress[i], progress[i - 1]);
    }
  }
  // The comparison is exact, so the last extraction step has to land on 0.9f itself and not merely
  // near it; the remaining tenth is left for the work after extraction.
  EXPECT_EQ(progress[progress.size() - 2], 0.9f);
  EXPECT_EQ(test::read_bundle(bundle), kNew);
  EXPECT_EQ(vst3_names(), std::vector<std::string>{"Brivel.vst3"});
}

TEST_F(PackageInstall, ReplaceFlagDecidesOverAnExistingBundle) {
  enum class Target { none, folder };
  struct Case {
    const char* what;
    Target target;
    bool replace;
    std::optional<InstallerError::Code> code;  // nothing: success
  };
  const Case cases[] = {
      {"first install, no VST3 folder yet", Target::none, false, std::nullopt},
      {"first install with replace", Target::none, true, std::nullopt},
      {"update of a recorded bundle", Target::folder, true, std::nullopt},
      {"bundle without a record", Target::folder, false, InstallerError::foreign_install},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the whole root takes the parents of the VST3 folder away too, so the first-install
    // cases show that install_package creates the complete path.
    fs::remove_all(roots.root());
    fs::create_directories(roots.root());
    if (c.target == Target::folder) put_old_bundle();
    const auto package = test::make_bundle_package(kNew, "2.0.0");
    const auto result = install_package(package.bytes, package.manifest, c.replace, {});
    if (!c.code) {
      ASSERT_TRUE(result);
      EXPECT_EQ(test::read_bundle(bundle), kNew);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.code);
      EXPECT_EQ(test::read_bundle(bundle), kOld);
    }
    // This holds for the refused case as well. swap_into_place on its own leaves the staging
    // folder behind on foreign_install, but a caller of install_package must find none.
    EXPECT_EQ(vst3_names(), std::vector<std::string>{"Brivel.vst3"});
  }
}

TEST_F(PackageInstall, LinkAtTheBundlePathIsRefusedAndLeftAlone) {
  const auto elsewhere = roots.root() / "elsewhere";
  for (const auto& [rel, content] : kOld) test::write_file(elsewhere / rel, content);
  fs::create_directories(roots.vst3_dir());
  if (!test::make_symlink(elsewhere, bundle, true)) GTEST_SKIP() << "this system makes no usable links";
  const auto package = test::make_bundle_package(kNew, "2.0.0");
  // Replace is set, which would permit an update of a real folder; a link is refused all the same,
  // since following it would change files outside the plug-in folder.
  const auto result = install_package(package.bytes, package.manifest, true, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), InstallerError::foreign_install);
  EXPECT_TRUE(fs::is_symlink(bundle));
  EXPECT_EQ(test::read_bundle(elsewhere), kOld);
  EXPECT_EQ(vst3_names(), std::vector<std::string>{"Brivel.vst3"});
}

}  // namespace
}  // namespace orvane::installer
