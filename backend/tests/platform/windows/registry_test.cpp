// The Uninstall entry's reads against the real registry: the engine's read (its flags and its
// 1,024-unit buffer) through the Windows platform layer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "installer/setup/windows.h"
#include "platform/random.h"
#include "platform/registry.h"

namespace orvane {
namespace {

using platform::RegistryRoot;
using platform::RegistryView;

// Gives the form in which the registry stores text: UTF-16 with the low byte first. "B" becomes 42
// 00, and U+1D11E, a pair of units D834 DD1E, becomes 34 D8 1E DD.
std::vector<std::uint8_t> units_bytes(std::u16string_view units, bool terminate = true) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

// Each test works below its own key in the machine-wide hive, which takes administrator rights to
// write. The key is removed from both views afterwards, whichever of them the test used.
class RegistryRead : public ::testing::Test {
 protected:
  void SetUp() override {
    std::uint8_t bytes[4];
    ASSERT_TRUE(platform::fill_random(bytes));
    key_ = u"SOFTWARE\\OrvaneHubTest\\";
    // Maps each random byte to a letter from a to z, so runs are unlikely to meet each other's
    // keys; a byte of 30 gives "e".
    for (auto b : bytes) key_ += static_cast<char16_t>(u'a' + (b % 26));
  }
  void TearDown() override {
    platform::reg_delete_key(RegistryRoot::local_machine, RegistryView::bits64, key_);
    platform::reg_delete_key(RegistryRoot::local_machine, RegistryView::bits32, key_);
  }
  std::optional<std::string> read(std::string_view name) {
    std::u16string sub_key = key_;
    // The engine's read takes the sub-key with its terminating zero inside the string, while the
    // platform calls used for writing take key_ without one.
    sub_key.push_back(u'\0');
    return installer::read_registry_string(RegistryRoot::local_machine, sub_key, name);
  }
  std::u16string key_;
};

TEST_F(RegistryRead, ValuesThroughTheSixtyFourBitView) {
  struct Case {
    const char* what;
    RegistryView view;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::optional<std::string> expected;
  };
  // The terminator counts against the buffer: 1,023 units and the zero fill its 1,024 exactly,
  // while 1,024 units and the zero need 1,025 and the value reads as nothing.
  const std::u16string longest(1023, u'a');
  const std::u16string too_long(1024, u'a');
  const std::vector<Case> cases = {
      {"plain text", RegistryView::bits64, platform::kRegSz, units_bytes(u"Brivel"), "Brivel"},
      {"beyond ASCII", RegistryView::bits64, platform::kRegSz, units_bytes(u"Gr\u00fc\u00dfe \U0001D11E"),
       "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9D\x84\x9E"},
      {"1023 units", RegistryView::bits64, platform::kRegSz, units_bytes(longest), std::string(1023, 'a')},
      {"1024 units", RegistryView::bits64, platform::kRegSz, units_bytes(too_long), std::nullopt},
      {"unpaired surrogate", RegistryView::bits64, platform::kRegSz, units_bytes(u"ab\xD800" u"c"), std::nullopt},
      {"a number", RegistryView::bits64, platform::kRegDword, {1, 0, 0, 0}, std::nullopt},
      // The system expands such a value and hands it out as a plain string.
      {"expandable text", RegistryView::bits64, platform::kRegExpandSz, units_bytes(u"C:\\x"), "C:\\x"},
      {"only in the 32-bit view", RegistryView::bits32, platform::kRegSz, units_bytes(u"Brivel"), std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A name for each case, v0 to v7, keeps a value that could not be read from being mistaken for
    // the one before it.
    const std::string name = "v" + std::to_string(n++);
    const std::u16string wname(name.begin(), name.end());
    ASSERT_TRUE(platform::reg_set_value(RegistryRoot::local_machine, c.view, key_, wname, c.type, c.data)) << c.what;
    EXPECT_EQ(read(name), c.expected) << c.what;
  }
  EXPECT_EQ(read("missing"), std::nullopt);
}

// The same name holds "x" in one view and "y" in the other, so the text read back tells which view
// answered.
TEST_F(RegistryRead, DeletedKeyIsGoneThroughItsViewOnly) {
  ASSERT_TRUE(platform::reg_set_string(RegistryRoot::local_machine, RegistryView::bits64, key_, u"Name", u"x"));
  ASSERT_TRUE(platform::reg_set_string(RegistryRoot::local_machine, RegistryView::bits32, key_, u"Name", u"y"));
  ASSERT_TRUE(platform::reg_delete_key(RegistryRoot::local_machine, RegistryView::bits32, key_));
  EXPECT_EQ(read("Name"), "x");
  ASSERT_TRUE(platform::reg_delete_key(RegistryRoot::local_machine, RegistryView::bits64, key_));
  EXPECT_EQ(read("Name"), std::nullopt);
  // Deleting a key that is already gone counts as success, which TearDown relies on too when it
  // clears both views.
  EXPECT_TRUE(platform::reg_delete_key(RegistryRoot::local_machine, RegistryView::bits64, key_));
}

}  // namespace
}  // namespace orvane
