#pragma once
// A file name that is not valid Unicode, in the system's own form of names.

#include <filesystem>

namespace orvane::test {

// `before`, one unit that is no Unicode text (a byte 0xFF on Linux, an unpaired surrogate on
// Windows), then `after`; shown lossily as before + U+FFFD + after.
std::filesystem::path non_unicode_name(const char* before, const char* after);

}  // namespace orvane::test
