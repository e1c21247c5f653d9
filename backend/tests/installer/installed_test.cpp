#include <gtest/gtest.h>

#include <fstream>

#include "installer/installed.h"
#include "platform/random.h"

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
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir;
};

TEST_F(InstalledFile, ExactLayoutForOneProductAndForNone) {
  ASSERT_TRUE(record_install(dir, "brivel", {"1.2.0", 1700000000}));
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
  std::string text = body + std::string(kMaxInstalledFileBytes - body.size(), ' ');
  ASSERT_EQ(text.size(), 65'536u);
  write(text);
  EXPECT_TRUE(load_installed(dir).contains("brivel"));
  write(text + " ");
  EXPECT_TRUE(load_installed(dir).empty());
}

TEST_F(InstalledFile, WritesDropWhatReadingDoesNotKeep) {
  write(R"({"v":2,"products":{"brivel":{"version":"1.0.0","installedAt":1}}})");
  ASSERT_TRUE(record_install(dir, "brivel", {"1.3.0", 9}));
  const auto map = load_installed(dir);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("brivel").version, "1.3.0");

  write(R"({"v":1,"products":{"other":{"version":"1.0.0","installedAt":1},"brivel":{"version":"1.0.0","installedAt":1}}})");
  ASSERT_TRUE(record_removal(dir, "brivel"));
  EXPECT_EQ(read(), "{\n  \"v\": 1,\n  \"products\": {}\n}");
}

TEST_F(InstalledFile, RemovalWithoutRecordWritesNothing) {
  write("not json at all");
  ASSERT_TRUE(record_removal(dir, "brivel"));
  EXPECT_EQ(read(), "not json at all");
  fs::remove(dir / "installed.json");
  ASSERT_TRUE(record_removal(dir, "brivel"));
  EXPECT_FALSE(fs::exists(dir / "installed.json"));
}

TEST_F(InstalledFile, FailedSaveKeepsOldFileAndLeavesNoTemporary) {
  ASSERT_TRUE(record_install(dir, "brivel", {"1.2.0", 1}));
  const auto before = read();
  platform::set_random_source_for_test([](std::span<std::uint8_t>) { return false; });
  const auto st = record_install(dir, "brivel", {"1.3.0", 2});
  platform::set_random_source_for_test({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), InstallerError::storage_error);
  EXPECT_EQ(read(), before);
  // The target name taken by a folder: the rename fails and the temporary goes again.
  const auto other = dir / "other";
  fs::create_directories(other / "installed.json");
  EXPECT_FALSE(record_install(other, "brivel", {"1.3.0", 2}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(other)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"installed.json"});
}

TEST(InstalledProductJson, CompactForm) {
  InstalledProduct p{"brivel", "1.2.0", "windows", 1700000000, {"/x/Brivel.vst3", "C:\\P\\Brivel.exe"}};
  EXPECT_EQ(serialize_installed_products({p}),
            R"([{"productId":"brivel","version":"1.2.0","platform":"windows","installedAt":1700000000,)"
            R"("locations":["/x/Brivel.vst3","C:\\P\\Brivel.exe"]}])");
  EXPECT_EQ(serialize_installed_products({}), "[]");
}

}  // namespace
}  // namespace orvane::installer
