/*
 * Packs small in-memory sites with pack_assets, reads them back through the AssetTable view, and
 * checks exact lookup, request serving and the script hashes that go into a page's policy. Most
 * cases share one fixture that packs the same seven files before each test; the others pack their
 * own files to reach inline scripts, refused input and a damaged stream. The perfect hash behind
 * key placement is tested on its own with generated keys.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "shell/asset_pack.h"
#include "shell/assets.h"

namespace orvane::shell {
namespace {

// The script named here has to be among the packed files, since packing fails when a page refers
// to a script that is not there.
const char kIndex[] =
    "<!doctype html><html><head><script type=\"module\" crossorigin src=\"/assets/main-AbC.js\"></script>"
    "<link rel=\"stylesheet\" href=\"/assets/main.css\"></head><body><div id=\"root\"></div></body></html>";

// The fixed seed makes each call with the same arguments return the same bytes, so a second
// fixture() can be compared with the packed one.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

std::vector<SourceFile> fixture() {
  return {
      {"/index.html", kIndex},
      {"/assets/main-AbC.js", "console.log('main');\n" + std::string(5000, 'x')},
      {"/assets/main.css", "body{color:red}"},
      {"/favicon.svg", "<svg/>"},
      {"/assets/font.woff2", random_bytes(70000, 1)},  // incompressible
      {"/docs/index.html", "<p>docs</p>"},
      {"/empty.txt", ""},
  };
}

// The same digest computed by another program, as an operator would check it.
std::string openssl_source(const std::string& bytes) {
  const auto file = std::filesystem::temp_directory_path() / "orvane_assets_test_script.js";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl reads it.
  std::ofstream(file, std::ios::binary) << bytes;
  // With -w0 base64 writes no line breaks, not even a final one, so the output fits between the
  // quotes unchanged.
  const std::string command = "openssl dgst -sha256 -binary '" + file.string() + "' | base64 -w0";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  // pclose waits for the pipeline to finish, so the file is removed only after openssl has read
  // it.
  if (pipe != nullptr) pclose(pipe);
  std::filesystem::remove(file);
  return "'sha256-" + out + "'";
}

class PackedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto result = pack_assets(fixture(), 5);
    ASSERT_TRUE(result) << result.error();
    // The result moves into the member first and the view is taken from there, because the local
    // result is gone when SetUp returns.
    packed = std::move(*result);
    table = packed.view();
  }
  PackedTable packed;
  AssetTable table;
};

TEST_F(PackedFixture, EveryFileRoundTrips) {
  for (const auto& file : fixture()) {
    const auto got = table.get(file.path);
    ASSERT_TRUE(got) << file.path;
    EXPECT_EQ(*got, file.bytes) << file.path;
  }
  EXPECT_EQ(table.paths().size(), fixture().size());
}

// get() does no case folding, adds no slash and knows no directories or entry page; those
// fallbacks belong to serve_asset.
TEST_F(PackedFixture, LookupIsExact) {
  for (const char* missing : {"/INDEX.HTML", "index.html", "/index.html/", "/index.htm", "", "/", "/assets"}) {
    EXPECT_FALSE(table.get(missing)) << missing;
  }
}

TEST_F(PackedFixture, MainScriptHashMatchesAnIndependentDigest) {
  // Must stay equal to the main script in fixture(), or the digests differ.
  const std::string script = "console.log('main');\n" + std::string(5000, 'x');
  const auto hashes = table.policy_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].directive, HashDirective::script);
  EXPECT_EQ(hashes[0].source, openssl_source(script));
  // Every page gets the same global hash and, here, nothing of its own.
  EXPECT_EQ(table.policy_hashes("/docs/index.html").size(), 1u);
  EXPECT_EQ(table.policy_hashes("/no/such/page").size(), 1u);
}

// Query and fragment are dropped and percent escapes decoded before the lookup:
// /assets/main%2DAbC.js finds /assets/main-AbC.js. A directory gives its own index page, so /docs
// gives /docs/index.html. Whatever matches nothing gets the entry page instead of an error, as
// /products/42?x=1#y does, and so does /ASSETS/main.css because case counts.
TEST_F(PackedFixture, RequestsFallBackToTheEntryPage) {
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/products", "/index.html", "text/html"},
      {"/products/42?x=1#y", "/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/main-AbC.js", "/assets/main-AbC.js", "text/javascript"},
      {"/assets/main%2DAbC.js", "/assets/main-AbC.js", "text/javascript"},
      {"/assets/main.css?v=2", "/assets/main.css", "text/css"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/assets/font.woff2", "/assets/font.woff2", "font/woff2"},
      {"/ASSETS/main.css", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    const auto served = serve_asset(table, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
    EXPECT_EQ(served->html, std::string_view(c.type) == "text/html") << c.request;
  }
}

// The relative src app.js on /index.html resolves to the packed /app.js and yields the one hash
// that both pages get. The inline page adds a second, taken over exactly the text between its
// tags, which are recognised in upper case too.
TEST(AssetPack, InlineScriptsAreHashedForTheirPageOnly) {
  auto packed = pack_assets({{"/index.html", "<script src=\"app.js\"></script>"},
                             {"/app.js", "1"},
                             {"/inline.html", "<SCRIPT>let a = 1;</SCRIPT>"}},
                            1);
  ASSERT_TRUE(packed) << packed.error();
  const AssetTable table = packed->view();
  const auto own = table.policy_hashes("/inline.html");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[1].source, sha256_source("let a = 1;"));
  EXPECT_EQ(table.policy_hashes("/index.html").size(), 1u);
}

// In turn: a script that is not in the pack, a path without a leading slash, and the same path
// given twice.
TEST(AssetPack, RefusesPagesItCannotDescribe) {
  EXPECT_FALSE(pack_assets({{"/index.html", "<script src=\"/missing.js\"></script>"}}, 1));
  EXPECT_FALSE(pack_assets({{"no-slash.html", "x"}}, 1));
  EXPECT_FALSE(pack_assets({{"/a", "1"}, {"/a", "2"}}, 1));
}

TEST(PerfectHash, PlacesManyKeysInDistinctSlots) {
  for (std::size_t n : {1u, 2u, 31u, 500u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    const auto layout = build_phf(keys);
    ASSERT_TRUE(layout) << n;
    std::vector<bool> used(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      const PhfHash h = phf_hash(layout->key, keys[i]);
      const std::size_t slot = phf_slot(h, layout->displacements[h.g % layout->displacements.size()], n);
      EXPECT_EQ(slot, layout->slot_of_key[i]);
      EXPECT_FALSE(used[slot]) << n;
      used[slot] = true;
    }
  }
}

TEST(AssetTableEntry, CorruptStreamIsNotServed) {
  auto packed = pack_assets({{"/index.html", "<p>hello</p>"}}, 1);
  ASSERT_TRUE(packed);
  packed->assets[0].brotli.back() ^= 0xff;
  // Half of the compressed stream is missing, so it ends before the page is complete.
  packed->assets[0].brotli.resize(packed->assets[0].brotli.size() / 2);
  const AssetTable table = packed->view();
  EXPECT_FALSE(table.get("/index.html"));
  // The request resolves to the damaged page itself, so there is no further page to fall back to
  // and nothing is served.
  EXPECT_FALSE(serve_asset(table, "/"));
}

}  // namespace
}  // namespace orvane::shell
