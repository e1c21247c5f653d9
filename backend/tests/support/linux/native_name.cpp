/*
 * Puts byte 0xFF, which never occurs in UTF-8, between two parts.
 */
#include "support/native_name.h"

#include <string>

namespace orvane::test {

std::filesystem::path non_unicode_name(const char* before, const char* after) {
  return std::string(before) + "\xff" + after;
}

}  // namespace orvane::test
