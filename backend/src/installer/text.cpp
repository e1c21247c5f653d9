/*
 * Walks UTF-8 one scalar at a time through a single decoder, so trimming and counting agree on
 * what is valid. Trimming decodes forward from the start, then steps back from the end by finding
 * a lead byte and decoding from it. The result is a view into the caller's text, which must
 * outlive it.
 */
#include "installer/text.h"

#include "platform/utf16.h"

namespace orvane::installer {

namespace {
bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Start of the scalar that ends just before `end`, or npos.
std::size_t scalar_start_before(std::string_view text, std::size_t end) noexcept {
  std::size_t start = end;
  for (int i = 0; i < 4 && start > 0; ++i) {
    --start;
    // Bytes of the form 10xxxxxx continue a scalar: for E3 80 80 (U+3000) two are passed over and
    // E3 is the start.
    if ((static_cast<unsigned char>(text[start]) & 0xc0) != 0x80) return start;
  }
  return std::string_view::npos;
}
}  // namespace

std::optional<char32_t> next_scalar(std::string_view text, std::size_t& pos) noexcept {
  return platform::decode_utf8(text, pos);
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    const auto c = next_scalar(text, pos);
    if (!c || !is_white_space(*c)) break;
    begin = pos;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = scalar_start_before(text, end);
    if (start == std::string_view::npos || start < begin) break;
    std::size_t pos = start;
    const auto c = next_scalar(text, pos);
    // The decoded scalar must end exactly at `end`. In 41 20 80 the stray 80 leads back to the
    // space, whose decoding stops one byte short, so nothing is trimmed.
    if (!c || pos != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::size_t> count_scalars(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!next_scalar(text, pos)) return std::nullopt;
    ++count;
  }
  return count;
}

}  // namespace orvane::installer
