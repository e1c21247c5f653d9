/*
 * Converts text between UTF-8 and UTF-16 and checks UTF-8 on the way. The work rests on
 * decode_utf8, which accepts or refuses one sequence at a time; is_utf8, utf8_lossy and
 * utf8_to_utf16 walk their input through it by way of sequence_length, so they agree on what is
 * valid. They differ in what a bad byte does: it ends the first and the last, while utf8_lossy
 * substitutes it and goes on. No state is kept between calls.
 */
#include "platform/utf16.h"

namespace orvane::platform {

namespace {
// Does not check its input: utf16_to_utf8 hands it neither surrogates nor values past U+10FFFF.
// For example 0x20AC takes the three-byte branch and gives E2 82 AC.
void push_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}
// Length of the valid UTF-8 sequence at `i`, 0 when none starts there.
std::size_t sequence_length(std::string_view text, std::size_t i, char32_t& cp) noexcept {
  std::size_t pos = i;
  const auto decoded = decode_utf8(text, pos);
  if (!decoded) return 0;
  cp = *decoded;
  return pos - i;
}
}  // namespace

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) noexcept {
  if (pos >= text.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t len;
  char32_t cp;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    cp = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + len > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3f);
  }
  // The lead byte ranges already exclude overlong two-byte forms (C0, C1), so only longer ones
  // need this test. E0 80 80 decodes to 0 and is refused as overlong; ED A0 80 gives 0xD800, a
  // surrogate.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) {
    return std::nullopt;
  }
  pos += len;
  return cp;
}

bool is_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    const auto len = sequence_length(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    const auto len = sequence_length(text, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a valid sequence right behind a bad byte is still found. A
      // cut-off E2 82 at the end becomes two replacement characters.
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xd800 && u <= 0xdbff) {
      if (i + 1 >= units.size()) return std::nullopt;
      const char32_t low = units[i + 1];
      if (low < 0xdc00 || low > 0xdfff) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      push_utf8(out, 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00));
      ++i;
    } else if (u >= 0xdc00 && u <= 0xdfff) {
      return std::nullopt;
    } else {
      push_utf8(out, u);
    }
  }
  return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a sequence never yields more units than it has bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    const auto len = sequence_length(text, i, cp);
    if (len == 0) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace orvane::platform
