#pragma once
// UTF-16 text as Windows interfaces carry it.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Strict: an unpaired surrogate gives nothing.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);
// Strict: text that is not valid UTF-8 gives nothing.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

}  // namespace orvane::platform

namespace orvane::platform {

// Decodes the scalar at `pos` and moves past it; nothing (and `pos` unchanged) when no valid
// UTF-8 sequence starts there: overlong forms, surrogates and values past U+10FFFF included.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) noexcept;
bool is_utf8(std::string_view text) noexcept;
// Replaces each byte that does not start a valid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace orvane::platform
