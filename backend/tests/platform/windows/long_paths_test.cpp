// Paths past MAX_PATH: every path reaches the system in the "\\?\" form, and an installation, its
// check and its removal work below a root whose every path is longer than 260 characters.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "installer/catalog.h"
#include "installer/package_install.h"
#include "installer/place.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/windows/file_calls.h"
#include "support/bundle_package.h"
#include "support/test_roots.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(LongPath, OneFormForEveryAbsolutePath) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"C:\\Program Files\\Common Files\\VST3", L"\\\\?\\C:\\Program Files\\Common Files\\VST3"},
      {L"c:/Program Files/VST3/", L"\\\\?\\c:\\Program Files\\VST3"},
      {L"C:\\a\\.\\b\\..\\c\\\\d", L"\\\\?\\C:\\a\\c\\d"},
      {L"C:\\..\\a", L"\\\\?\\C:\\a"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\VST3\\Brivel.vst3", L"\\\\?\\UNC\\server\\share\\VST3\\Brivel.vst3"},
      {L"//server/share/", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\?\\C:\\already long\\.", L"\\\\?\\C:\\already long\\."},  // taken as it stands
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      // Names keep trailing dots and blanks: nothing strips them on the way.
      {L"C:\\VST3\\name. ", L"\\\\?\\C:\\VST3\\name. "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::win::long_path(fs::path(c.path)), c.expected) << fs::path(c.path).string();
  }
  // A relative path is taken from the current folder.
  const auto relative = platform::win::long_path(fs::path(L"sub\\..\\file.txt"));
  EXPECT_TRUE(relative.starts_with(L"\\\\?\\")) << fs::path(relative).string();
  EXPECT_TRUE(relative.ends_with(L"\\file.txt")) << fs::path(relative).string();
  EXPECT_EQ(relative.find(L"\\sub\\"), std::wstring::npos);
}

#ifndef ORVANE_RELEASE
// Records every path handed to the system while alive.
class PathsSeen {
 public:
  PathsSeen() {
    platform::win::set_path_observer_for_test([this](std::wstring_view path) {
      std::lock_guard lock(mutex_);
      paths_.emplace_back(path);
    });
  }
  ~PathsSeen() { platform::win::set_path_observer_for_test({}); }
  std::vector<std::wstring> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(paths_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::wstring> paths_;
};

std::string read_through_folder(const fs::path& file) {
  auto in = platform::open_read_no_links(file);
  if (!in) return "<unreadable>";
  std::string out;
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    auto n = in->read(buffer);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return out;
}

bool is_volume_root(std::wstring_view path) { return path.size() == 7 && path.ends_with(L":\\"); }

TEST(LongPath, InstallVerifyAndUninstallBelowARootPastMaxPath) {
  test::TempDir dir;
  // Two names of 120 characters put the root itself past 260.
  const fs::path root = dir.path() / std::wstring(120, L'r') / std::wstring(120, L'o') / L"Orvane Test";
  ASSERT_GT(root.native().size(), 260u);
  ASSERT_TRUE(platform::create_folders(root));
  platform::set_test_root_for_test(root);
  const test::BundleFiles files{
      {"Contents/x86_64-win/Brivel.vst3", std::string(100'000, 'b')},
      {"Contents/Resources/" + std::string(60, 'p') + "/" + std::string(60, 'q') + ".preset", "deep"},
      {"desktop.ini", "ini"},
  };
  const auto package = test::make_bundle_package(files, "2.0.0");
  const auto bundle = installer::bundle_dir(*installer::find_product("brivel"));
  ASSERT_TRUE(bundle);

  PathsSeen seen;
  ASSERT_TRUE(installer::install_package(package.bytes, package.manifest, false, {}));
  EXPECT_TRUE(installer::verify_folder(*bundle, package.manifest, false));
  for (const auto& [rel, content] : files) EXPECT_EQ(read_through_folder(*bundle / rel), content) << rel;
  // Again, replacing the bundle: set-aside folder, swap and removal of the old one.
  ASSERT_TRUE(installer::install_package(package.bytes, package.manifest, true, {}));
  EXPECT_TRUE(installer::probe_writable(bundle->parent_path()));
  EXPECT_FALSE(installer::folder_in_use(*bundle));
  EXPECT_TRUE(installer::uninstall_files("brivel"));
  EXPECT_EQ(installer::folder_kind(*bundle), installer::FolderKind::Missing);
  const auto left = platform::list_folder(bundle->parent_path());
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty()) << "no staging or set-aside folder stays";

  const auto paths = seen.take();
  EXPECT_FALSE(paths.empty());
  for (const auto& path : paths) {
    EXPECT_TRUE(path.starts_with(L"\\\\?\\")) << fs::path(path).string();
    // Everything but the volume a walk starts from lies below the long root.
    if (!is_volume_root(path)) {
      EXPECT_GT(path.size(), 260u) << fs::path(path).string();
    }
  }
  platform::set_test_root_for_test(std::nullopt);
  EXPECT_TRUE(platform::remove_tree(dir.path() / std::wstring(120, L'r')));
}
#endif

}  // namespace
}  // namespace orvane
