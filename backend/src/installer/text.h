#pragma once
// UTF-8 text helpers for checking outside input.

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvane::installer {

// Removes characters with the Unicode White_Space property from both ends.
// Invalid UTF-8 is left in place (callers reject it on their own terms).
std::string_view trim_white_space(std::string_view text) noexcept;

// Number of Unicode scalar values; nothing when the text is not valid UTF-8.
std::optional<std::size_t> count_scalars(std::string_view text) noexcept;

// Decodes one scalar at `pos`, advancing it; nothing on invalid UTF-8.
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& pos) noexcept;

}  // namespace orvane::installer
