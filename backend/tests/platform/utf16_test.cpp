/*
 * Checks the text conversions: the lossy one replaces invalid UTF-8 and always gives a text, the
 * strict ones between UTF-8 and UTF-16 give no value for it.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

// Each byte that cannot belong to a valid sequence gets its own U+FFFD, so the three bytes of an
// encoded surrogate give three, while a sequence cut short after its first byte gives one.
TEST(Utf8Lossy, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                             // cut short at the end
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf16, StrictBothWays) {
  EXPECT_EQ(utf16_to_utf8(u"caf\u00e9 \U0001F3B5").value(), "caf\xC3\xA9 \xF0\x9F\x8E\xB5");
  // A high surrogate with nothing after it, then a low one with no high one before it.
  EXPECT_FALSE(utf16_to_utf8(std::u16string(1, char16_t(0xd800))));
  EXPECT_FALSE(utf16_to_utf8(std::u16string{char16_t(0xdc00), u'a'}));
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x8E\xB5").value(), u"\U0001F3B5");
  EXPECT_FALSE(utf8_to_utf16("\xED\xA0\x80"));
}

}  // namespace
}  // namespace orvane::platform
