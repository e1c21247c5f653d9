/*
 * Runs check_entry_path over a table in which each row pairs a path with the detail text its
 * refusal must carry, or an empty text when the path must pass. Some rows break more than one
 * rule, so the expected text also pins the order of the checks: "//" has empty components but must
 * be reported as an absolute path.
 */
#include "installer/entry_path.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::installer {
namespace {

TEST(EntryPath, FirstBrokenRuleNamesTheMessage) {
  const std::string c100(100, 'c');
  // 240 bytes in components of at most 100.
  const std::string p240 = std::string(99, 'a') + "/" + std::string(99, 'b') + "/" + std::string(40, 'c');
  struct Case {
    // A std::string and not a char pointer, so that a row can hold a NUL byte: std::string("a\0b",
    // 3) keeps all three bytes.
    std::string path;
    const char* message;  // empty: passes
  } cases[] = {
      {"Brivel.vst3/Contents/x86_64-win/Brivel.vst3", ""},
      {"a (1)+b_c-d.e f", ""},
      {p240, ""},
      {"a/" + c100, ""},
      {"", "path length"},
      {p240 + "x", "path length"},
      {"/a", "absolute path"},
      {"//", "absolute path"},
      {"a//b", "empty component"},
      {"a/b/", "empty component"},
      {"a/" + c100 + "c", "component length"},
      {std::string(101, 'x') + "/..", "component length"},  // first component decides
      {".", "dot component"},
      {"a/../b", "dot component"},
      {"a/./b", "dot component"},
      {"a/...", "component ending"},
      {"a\\b", "character"},
      {"c:/x", "character"},
      {"a/b:c", "character"},
      {"a*", "character"},
      {"caf\xc3\xa9", "character"},
      {std::string("a\0b", 3), "character"},
      {"a/b\t", "character"},
      {"a/b ", "component ending"},
      {"a/ b", "component ending"},
      {"a/b.", "component ending"},
      {"con", "device name"},
      {"con.txt", "device name"},
      {"CON.txt", "device name"},
      {"a/aux", "device name"},
      {"lpt0", "device name"},
      {"Com9.tar.gz", "device name"},
      {"con .txt", "device name"},
      {"nul  .x", "device name"},
      {"conx", ""},
      {"com10", ""},
      {".con", ""},
      {"x.con", ""},
      {"con_", ""},
      {"lpt", ""},
  };
  for (const auto& c : cases) {
    const auto result = check_entry_path(c.path);
    if (*c.message == '\0') {
      EXPECT_TRUE(result.has_value()) << c.path << ": " << (result ? "" : result.error().detail());
      continue;
    }
    // ASSERT and not EXPECT, because the next checks read result.error(), which needs a refusal to
    // be there.
    ASSERT_FALSE(result.has_value()) << c.path;
    // Every refusal has the same code, so only the detail compared next tells which rule answered.
    EXPECT_EQ(result.error(), InstallerError::archive_rejected) << c.path;
    EXPECT_EQ(result.error().detail(), c.message) << c.path;
  }
}

}  // namespace
}  // namespace orvane::installer
