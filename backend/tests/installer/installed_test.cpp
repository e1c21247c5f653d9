/*
 * Checks the record of installed products kept in installed.json, and the product list made from
 * it. The first fixture puts raw text into a temporary folder and goes through load_installed,
 * record_install and record_removal, looking at both the parsed map and the bytes on disk. The
 * second arranges a record, a bundle folder and an Uninstall registry entry below test roots, then
 * compares what installed_products makes of them. The last test fixes the JSON text of that list.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <future>

#include "installer/installed.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "support/links.h"
#include "support/native_name.h"
#include "support/test_roots.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;

class InstalledFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("installed-test-" + *random_hex());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& text) { std::ofstream(dir / "installed.json", std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(dir / "installed.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // A directory iterator gives names in no particular order, so this suits comparison with a list
  // of one name.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir;
};

TEST_F(InstalledFile, ExactLayoutForOneProductAndForNone) {
  ASSERT_TRUE(record_install(dir, "brivel", {"1.2.0", 1700000000}));
  // The text is compared byte for byte: two-space indent, "v" before "products", and no line break
  // at the end.
  EXPECT_EQ(read(),
            "{\n"
            "  \"v\": 1,\n"
            "  \"products\": {\n"
            "    \"brivel\": {\n"
            "      \"version\": \"1.2.0\",\n"
            "      \"installedAt\": 1700000000\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(files(), std::vector<std::string>{"installed.json"});  // no temporary sibling left
  // Saving an empty map still writes a whole file, with the empty object on one line.
  ASSERT_TRUE(save_installed(dir, {}));
  EXPECT_EQ(read(), "{\n  \"v\": 1,\n  \"products\": {}\n}");
}

TEST_F(InstalledFile, ReadingRules) {
  const std::string record = R"({"version":"1.2.0","installedAt":5})";
  struct Case {
    const char* what;
    std::string text;
    bool has_brivel;
  };
  // Spacing and member order are free, and each object may also be an array of its values in
  // order. Beyond that reading is strict: "v" must be the plain integer 1, so 1.0 is refused, and
  // 4294967296 is 2^32, one more than 32 bits hold. Unknown or repeated members spoil the whole
  // file, but a repeated product id doesn't: the later record counts. The last two cases are
  // well-formed files from which a single record is dropped.
  const std::vector<Case> cases = {
      {"compact object", R"({"v":1,"products":{"brivel":)" + record + "}}", true},
      {"members reordered, other white space", "\t{\"products\" :{\"brivel\":{\"installedAt\":5,\"version\":\"1.2.0\"}},\r\n\"v\":1}\n ", true},
      {"array forms", R"([1,{"brivel":["1.2.0",5]}])", true},
      {"later duplicate id wins", R"({"v":1,"products":{"brivel":{"version":"x","installedAt":1},"brivel":)" + record + "}}", true},
      {"v 2", R"({"v":2,"products":{"brivel":)" + record + "}}", false},
      {"v 1.0", R"({"v":1.0,"products":{"brivel":)" + record + "}}", false},
      {"v -1", R"({"v":-1,"products":{}})", false},
      {"v too big", R"({"v":4294967296,"products":{}})", false},
      {"v twice", R"({"v":1,"v":1,"products":{"brivel":)" + record + "}}", false},
      {"unknown top key", R"({"v":1,"products":{"brivel":)" + record + R"(},"x":0})", false},
      {"missing products", R"({"v":1})", false},
      {"array of three", R"([1,{"brivel":["1.2.0",5]},0])", false},
      {"unknown record key", R"({"v":1,"products":{"brivel":{"version":"1.2.0","installedAt":5,"x":1}}})", false},
      {"record key twice", R"({"v":1,"products":{"brivel":{"version":"1.2.0","version":"1.2.0","installedAt":5}}})", false},
      {"installedAt as text", R"({"v":1,"products":{"brivel":{"version":"1.2.0","installedAt":"5"}}})", false},
      {"installedAt exponent", R"({"v":1,"products":{"brivel":{"version":"1.2.0","installedAt":5e0}}})", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"v\":1,\"products\":{\"brivel\":" + record + "}}", false},
      {"trailing text", R"({"v":1,"products":{"brivel":)" + record + "}} x", false},
      {"not UTF-8", "{\"v\":1,\"products\":{\"brivel\":" + record + "}}\xff", false},
      {"malformed version dropped", R"({"v":1,"products":{"brivel":{"version":"1.2","installedAt":5}}})", false},
      {"unknown product dropped", R"({"v":1,"products":{"other":)" + record + "}}", false},
  };
  for (const auto& c : cases) {
    write(c.text);
    const auto map = load_installed(dir);
    // A refused file and a dropped record look alike here: load_installed reports no error, the
    // product is just absent from the map.
    EXPECT_EQ(map.contains("brivel"), c.has_brivel) << c.what;
    EXPECT_FALSE(map.contains("other")) << c.what;
    if (c.has_brivel) {
      EXPECT_EQ(map.at("brivel").version, "1.2.0") << c.what;
      EXPECT_EQ(map.at("brivel").installed_at, 5u) << c.what;
    }
  }
}

TEST_F(InstalledFile, SizeLimitIsExactly64KiB) {
  const std::string body = R"({"v":1,"products":{"brivel":{"version":"1.2.0","installedAt":5}}})";
  // Spaces after the JSON are allowed, so padding changes the size and nothing else. At 65,536
  // bytes the record is found; one more space and the file reads as empty.
  std::string text = body + std::string(kMaxInstalledFileBytes - body.size(), ' ');
  // Pins the constant itself, so that a changed limit fails here and not just moves the boundary
  // along.
  ASSERT_EQ(text.size(), 65'536u);
  write(text);
  EXPECT_TRUE(load_installed(dir).contains("brivel"));
  write(text + " ");
  EXPECT_TRUE(load_installed(dir).empty());
}

TEST_F(InstalledFile, WritesDropWhatReadingDoesNotKeep) {
  // A file of another format version loads as an empty map, so the install that follows starts
  // from nothing and replaces it with a single record.
  write(R"({"v":2,"products":{"brivel":{"version":"1.0.0","installedAt":1}}})");
  ASSERT_TRUE(record_install(dir, "brivel", {"1.3.0", 9}));
  const auto map = load_installed(dir);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("brivel").version, "1.3.0");

  // "other" is dropped while loading, so rewriting the file to remove "brivel" loses both records,
  // and an empty product list is what remains.
  write(R"({"v":1,"products":{"other":{"version":"1.0.0","installedAt":1},"brivel":{"version":"1.0.0","installedAt":1}}})");
  ASSERT_TRUE(record_removal(dir, "brivel"));
  EXPECT_EQ(read(), "{\n  \"v\": 1,\n  \"products\": {}\n}");
}

TEST_F(InstalledFile, RemovalWithoutRecordWritesNothing) {
  // Unreadable text loads as no records, so there is nothing to remove and the file isn't
  // rewritten. A removal must neither wipe a file it can't read nor create one that is missing.
  write("not json at all");
  ASSERT_TRUE(record_removal(dir, "brivel"));
  EXPECT_EQ(read(), "not json at all");
  fs::remove(dir / "installed.json");
  ASSERT_TRUE(record_removal(dir, "brivel"));
  EXPECT_FALSE(fs::exists(dir / "installed.json"));
}

TEST_F(InstalledFile, SpecialFileReadsAsUnreadableWithoutBlocking) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows folders hold no named pipes";
#else
  // A named pipe with no writer would block an ordinary open for ever.
  ASSERT_EQ(::mkfifo((dir / "installed.json").c_str(), 0600), 0);
  // Reading happens on another thread so that this one can give up after five seconds.
  auto read = std::async(std::launch::async, [&] { return load_installed(dir); });
  // A future from std::async waits for its task when it is destroyed, so leaving the test while
  // the reader is still blocked would hang the whole run.
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the blocked reader go before failing, so the test ends.
    const int fd = ::open((dir / "installed.json").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading installed.json blocked on a named pipe";
  }
  EXPECT_TRUE(read.get().empty());
  EXPECT_TRUE(record_removal(dir, "brivel"));
  EXPECT_TRUE(fs::is_fifo(dir / "installed.json")) << "nothing to remove, nothing written";
#endif
}

TEST_F(InstalledFile, FailedSaveKeepsOldFileAndLeavesNoTemporary) {
  ASSERT_TRUE(record_install(dir, "brivel", {"1.2.0", 1}));
  const auto before = read();
  // The temporary file's name needs random digits. Without them the save has to fail before
  // installed.json is touched.
  platform::set_random_source_for_test([](std::span<std::uint8_t>) { return false; });
  const auto st = record_install(dir, "brivel", {"1.3.0", 2});
  // The random source is shared by the whole process. It is put back before the ASSERT, which
  // would leave the test on failure and skip any later reset.
  platform::set_random_source_for_test({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), InstallerError::storage_error);
  EXPECT_EQ(read(), before);
  // The target name taken by a folder: the rename fails and the temporary goes again.
  const auto other = dir / "other";
  fs::create_directories(other / "installed.json");
  EXPECT_FALSE(record_install(other, "brivel", {"1.3.0", 2}));
  // Just the folder that blocked the rename may be left, with no temporary beside it.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(other)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"installed.json"});
}

// The installed list joins "installed.json" with the setup program's Uninstall entry, and
// lists a product only while its bundle folder is a real folder.
class InstalledList : public ::testing::Test {
 protected:
  // The Bundle values say what stands at the bundle path: nothing, a real folder, or a link to
  // one. The Setup values say whether an Uninstall entry exists, and if so whether the program
  // file it belongs to is on disk.
  enum class Bundle { none, folder, link };
  enum class Setup { none, with_program, without_program };

  // A failed ASSERT in here returns from this function alone; the calling test goes on with a
  // half-made arrangement.
  void arrange(bool record, Bundle bundle, Setup setup) {
    if (record) {
      ASSERT_TRUE(record_install(paths.data_dir, "brivel", {"1.2.0", 1700000000}));
    }
    if (bundle == Bundle::folder) test::write_file(bundle_path / "Contents" / "x", "x");
    if (bundle == Bundle::link) {
      // The link leads to a folder with the same content as a real bundle, so the link itself is
      // the one thing that can keep the product off the list.
      const auto elsewhere = roots.root() / "elsewhere";
      test::write_file(elsewhere / "Contents" / "x", "x");
      fs::create_directories(bundle_path.parent_path());
      ASSERT_TRUE(test::make_symlink(elsewhere, bundle_path, true));
    }
    if (setup == Setup::none) return;
    // The same place as InstallLocation below: C:\Program Files\Brivel stands for drives/c/Program
    // Files/Brivel under the test root.
    const auto location = roots.root() / "drives" / "c" / "Program Files" / "Brivel";
    // The uninstaller is written in both variants, so without_program differs from with_program in
    // Brivel.exe alone.
    test::write_file(location / "unins000.exe", "MZ");
    if (setup == Setup::with_program) test::write_file(location / "Brivel.exe", "MZ");
    const std::u16string key =
        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6B1D0E52-7A94-4C3F-8E21-D5A0B7C9F314}_is1";
    // InstallDate holds a day without a time. 20240229 is expected back as 1709208000, which is
    // noon UTC on 29 February 2024; a leap day also tests the calendar arithmetic.
    const std::pair<const char16_t*, const char16_t*> values[] = {
        {u"DisplayName", u"Brivel"},
        {u"DisplayVersion", u"2.1.0"},
        {u"InstallDate", u"20240229"},
        {u"InstallLocation", u"C:\\Program Files\\Brivel"},
        {u"UninstallString", u"\"C:\\Program Files\\Brivel\\unins000.exe\""},
    };
    for (const auto& [name, value] : values) {
      ASSERT_TRUE(platform::reg_set_string(platform::RegistryRoot::local_machine, platform::RegistryView::bits64,
                                           key, name, value));
    }
  }

  // Where version has no value the list must be empty, and the two members after it aren't looked
  // at.
  struct ListCase {
    const char* what;
    bool record;
    Bundle bundle;
    Setup setup;
    std::optional<std::string> version;  // nothing: not listed
    std::uint64_t installed_at;
    bool program_file_listed;
  };

  void expect_listing(std::initializer_list<ListCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // A fresh root per case: nothing of the last case's files or registry stays (the registry is
      // below the root on Linux, the system's own on Windows).
      fs::remove_all(roots.root());
      fs::create_directories(roots.root());
      // The key may well be absent at this point, so the outcome isn't checked.
      platform::reg_delete_key(platform::RegistryRoot::local_machine, platform::RegistryView::bits64,
                               u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                               u"{6B1D0E52-7A94-4C3F-8E21-D5A0B7C9F314}_is1");
      arrange(c.record, c.bundle, c.setup);
      const auto list = installed_products(paths);
      if (!c.version) {
        EXPECT_TRUE(list.empty());
        continue;
      }
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].product_id, "brivel");
      // Expected on each system the test runs on, Linux included.
      EXPECT_EQ(list[0].platform, "windows");
      EXPECT_EQ(list[0].version, *c.version);
      EXPECT_EQ(list[0].installed_at, c.installed_at);
      // The order counts, as the vectors are compared element by element: first the bundle folder,
      // then the program file if it exists.
      std::vector<std::string> locations{bundle_path.string()};
      if (c.program_file_listed) {
        locations.push_back((roots.root() / "drives" / "c" / "Program Files" / "Brivel" / "Brivel.exe").string());
      }
      EXPECT_EQ(list[0].locations, locations);
    }
  }

  // Members are initialised in the order they are declared, and the two paths below are built from
  // roots, so roots must stay first.
  test::TestRoots roots;
  StoragePaths paths = storage_paths(roots.root() / "appdata");
  fs::path bundle_path = roots.vst3_dir() / "Brivel.vst3";
};

TEST_F(InstalledList, JoinsRecordSetupEntryAndBundleFolder) {
  // The bundle folder is required in each listed case; the record or the setup entry then supplies
  // version and time. With both present the setup entry counts: the record says 1.2.0 at
  // 1700000000, but the list shows 2.1.0 at 1709208000 and Brivel.exe as a second location. If the
  // program file is missing, the product stays listed with the bundle folder as its one location.
  expect_listing({
      {"nothing at all", false, Bundle::none, Setup::none, std::nullopt, 0, false},
      {"bundle placed by hand, no record", false, Bundle::folder, Setup::none, std::nullopt, 0, false},
      {"record without bundle folder", true, Bundle::none, Setup::none, std::nullopt, 0, false},
      {"record and bundle folder", true, Bundle::folder, Setup::none, "1.2.0", 1700000000, false},
      {"setup entry without bundle folder", true, Bundle::none, Setup::with_program, std::nullopt, 0, false},
      {"setup entry wins over record", true, Bundle::folder, Setup::with_program, "2.1.0", 1709208000, true},
      {"setup entry without a file", false, Bundle::folder, Setup::with_program, "2.1.0", 1709208000, true},
      {"setup entry, program file missing", false, Bundle::folder, Setup::without_program, "2.1.0", 1709208000, false},
  });
}

// A link at the bundle path is no bundle folder, whatever the record or the setup entry says.
TEST_F(InstalledList, LinkForABundleFolderIsNotListed) {
  // Without this check, arrange would report a failure on systems where the link can't be made.
  if (!test::links_usable()) GTEST_SKIP() << "this system makes no usable links";
  expect_listing({
      {"record, bundle folder is a link", true, Bundle::link, Setup::none, std::nullopt, 0, false},
      {"setup entry, link for a bundle", false, Bundle::link, Setup::with_program, std::nullopt, 0, false},
  });
}

TEST_F(InstalledList, RecordOutlivesAMissingBundleFolder) {
  arrange(true, Bundle::none, Setup::none);
  EXPECT_TRUE(installed_products(paths).empty());
  // Not listed is not forgotten: the record stays for when the folder is back.
  EXPECT_TRUE(load_installed(paths.data_dir).contains("brivel"));
  // Writing a file below the bundle path brings the folder back, and the old record is enough to
  // list the product again.
  test::write_file(bundle_path / "a", "a");
  EXPECT_EQ(installed_products(paths).size(), 1u);
}

TEST_F(InstalledList, LocationWithInvalidUnicodeIsShownLossily) {
  // A bundle folder below a root whose name is not Unicode.
  if (!test::non_unicode_names_usable()) GTEST_SKIP() << "this system makes no such names";
  const auto odd = roots.root() / test::non_unicode_name("r", "");
  // Moves the root under which bundles are looked for. The fixture's bundle_path was computed from
  // the earlier root, so the bundle below is placed through odd instead.
  platform::set_root_for_test(platform::Root::program_files_common, odd);
  ASSERT_TRUE(record_install(paths.data_dir, "brivel", {"1.2.0", 1}));
  test::write_file(odd / "VST3" / "Brivel.vst3" / "a", "a");
  const auto list = installed_products(paths);
  ASSERT_EQ(list.size(), 1u);
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  // EF BF BD is U+FFFD in UTF-8, the replacement character. The part of the name that isn't
  // Unicode shows up as this one character after the "r", and the rest of the path is unchanged.
  EXPECT_EQ(list[0].locations[0],
            platform::path_text_lossy(roots.root()) + sep + "r\xEF\xBF\xBD" + sep + "VST3" + sep + "Brivel.vst3");
}

TEST(InstalledProductJson, CompactForm) {
  InstalledProduct p{"brivel", "1.2.0", "windows", 1700000000, {"/x/Brivel.vst3", "C:\\P\\Brivel.exe"}};
  // The expected text is a raw string, so its two backslashes are really two: the JSON escape of
  // the single backslash in the path above.
  EXPECT_EQ(serialize_installed_products({p}),
            R"([{"productId":"brivel","version":"1.2.0","platform":"windows","installedAt":1700000000,)"
            R"("locations":["/x/Brivel.vst3","C:\\P\\Brivel.exe"]}])");
  EXPECT_EQ(serialize_installed_products({}), "[]");
}

}  // namespace
}  // namespace orvane::installer
