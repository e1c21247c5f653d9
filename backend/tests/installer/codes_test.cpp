/*
 * Pins the exact text that the installer's small helpers accept and produce, by comparing them
 * with literals. Most tests are plain calls on fixed input. Two of them swap the random source or
 * the clock that the helpers read, and hand back an empty function afterwards, because that source
 * is shared with later tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "installer/catalog.h"
#include "installer/common.h"
#include "installer/error.h"
#include "installer/task.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace orvane::installer {
namespace {

TEST(ErrorCodes, TextsInTableOrder) {
  const char* expected[] = {
      "invalid_input",   "unknown_product",  "manifest_format",    "manifest_unknown_key", "manifest_signature",
      "manifest_payload", "manifest_unsupported", "wrong_platform", "unsupported_format",   "wrong_version",
      "downgrade",       "too_large",        "bad_url",            "network",              "not_available",
      "size_mismatch",   "hash_mismatch",    "cancelled",          "archive_rejected",     "foreign_install",
      "in_use",          "permission_denied", "storage_error",     "verify_failed",        "setup_failed",
      "setup_mismatch",  "busy",             "not_installed",
  };
  // Has to be an ASSERT: with more codes than texts, the loop below would read past the end of the
  // table.
  ASSERT_EQ(std::size(expected), InstallerError::count);
  for (std::size_t i = 0; i < InstallerError::count; ++i) {
    const auto code = static_cast<InstallerError::Code>(i);
    EXPECT_EQ(InstallerError::code_text(code), expected[i]) << i;
    EXPECT_EQ(InstallerError(code).index(), i);
  }
}

// An id is lower case, with hyphens inside but not at either end, and 40 characters pass where 41
// fail. Device names are refused, yet "com10" passes because it has two digits.
TEST(ProductIds, ShapeAndTable) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {
      {"brivel", true},
      {"", false},
      {"Brivel", false},
      {"bri_vel", false},
      {"bri vel", false},
      {"-brivel", false},
      {"brivel-", false},
      {"a-b", true},
      {"con", false},
      {"lpt1", false},
      {"com10", true},
      {"conx", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},   // 40
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}, // 41
  };
  for (const auto& c : cases) EXPECT_EQ(valid_product_id(c.id), c.valid) << c.id;
  // Stops the test on null, since the next line dereferences the result.
  ASSERT_NE(find_product("brivel"), nullptr);
  EXPECT_EQ(find_product("brivel")->bundle, "Brivel.vst3");
  EXPECT_EQ(find_product("Brivel"), nullptr);
  EXPECT_EQ(find_product("brivel "), nullptr);
  // A well-formed id is not enough: "com10" passes the shape check above but has no entry in the
  // table.
  EXPECT_EQ(find_product("com10"), nullptr);
}

// The match is case-sensitive, so "CON" is not caught here; valid_product_id refuses it for its
// capitals.
TEST(DeviceNames, ExactFormsOnly) {
  for (const char* yes : {"con", "prn", "aux", "nul", "com0", "com9", "lpt0", "lpt9"}) EXPECT_TRUE(is_device_name(yes)) << yes;
  for (const char* no : {"com10", "conx", "CON", "com", "lpta", "co", "", "nul "}) EXPECT_FALSE(is_device_name(no)) << no;
}

TEST(Hex, LowerCaseZeroPadded) {
  // 0x00 and 0x0f would shorten the text if a leading zero were dropped: 0x0f must give "0f", not
  // "f".
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex({}), "");
  // The existing "x" must survive, because push_hex appends and does not overwrite.
  std::string out = "x";
  push_hex(out, bytes);
  EXPECT_EQ(out, "x000fa0ff");
}

TEST(RandomHex, SixteenDigitsOrStorageError) {
  const auto a = random_hex();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  platform::set_random_source_for_test([](std::span<std::uint8_t>) { return false; });
  const auto b = random_hex();
  // Restored before the ASSERT, which leaves the test on failure and would otherwise keep the
  // failing source in place.
  platform::set_random_source_for_test({});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), InstallerError::storage_error);
}

TEST(StoragePathsTest, JoinsOnly) {
  const auto paths = storage_paths("/base");
  EXPECT_EQ(paths.data_dir, std::filesystem::path("/base/Orvane Audio Labs/Hub"));
  EXPECT_EQ(paths.downloads_dir, std::filesystem::path("/base/Orvane Audio Labs/Hub/Downloads"));
  // Building the paths must not create any folder.
  EXPECT_FALSE(std::filesystem::exists("/base"));
}

TEST(TaskJson, ExactCompactForm) {
  Task t;
  t.id = "dl_6553f100_3";
  t.product_id = "brivel";
  // A quote, a backslash and a newline each need a JSON escape; in the raw string below, \n is two
  // characters.
  t.product_name = "Bri \"vel\"\\\n";
  t.version = "1.2.0";
  t.total_bytes = 1024;
  t.started_at = 1700000000;
  EXPECT_EQ(t.serialize(),
            R"({"id":"dl_6553f100_3","productId":"brivel","productName":"Bri \"vel\"\\\n","version":"1.2.0",)"
            R"("status":"queued","receivedBytes":0,"totalBytes":1024,"speedBytesPerSec":0,"installProgress":0.0,)"
            R"("installerWindow":false,"error":null,"startedAt":1700000000,"finishedAt":null})");
  t.status = TaskStatus::failed;
  t.error = InstallerError::hash_mismatch;
  t.finished_at = 1700000005;
  t.installer_window = true;
  // Widened to double, 0.2f would print as 0.20000000298023224, so the number must be formatted as
  // a float.
  t.install_progress = 0.2f;
  const auto json = t.serialize();
  EXPECT_NE(json.find(R"("installProgress":0.2,"installerWindow":true,"error":"hash_mismatch","startedAt":1700000000,"finishedAt":1700000005})"),
            std::string::npos)
      << json;
  EXPECT_EQ(serialize_tasks({}), "[]");
  EXPECT_EQ(serialize_tasks({t, t}), "[" + json + "," + json + "]");
}

// The fewest digits that read back as the same float: 1/3 needs 0.33333334. Whole values keep
// ".0", and NaN and infinity become null because JSON has no number for them.
TEST(TaskJson, InstallProgressShortestForm) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0.0"},
      {1.0f, "1.0"},
      {0.2f, "0.2"},
      {0.9f, "0.9"},
      {0.123456789f, "0.12345679"},
      {1.0f / 3.0f, "0.33333334"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    Task::serialize_install_progress(out, c.value);
    EXPECT_EQ(out, c.text);
    // std::stof throws on "null", so only finite values make the round trip.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::stof(out), c.value);
    }
  }
}

TEST(Clock, PinnedForTests) {
  platform::set_clock_for_test([] { return 1700000000ull; });
  EXPECT_EQ(unix_now(), 1700000000u);
  platform::set_clock_for_test({});
  // Strictly greater, so a clock still pinned at 1700000000 fails.
  EXPECT_GT(unix_now(), 1700000000u);
}

}  // namespace
}  // namespace orvane::installer
