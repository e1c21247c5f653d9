/*
 * Builds a file name around a lone UTF-16 surrogate, which no valid Unicode text can contain.
 */
#include "support/native_name.h"

#include <string>

namespace orvane::test {

std::filesystem::path non_unicode_name(const char* before, const char* after) {
  const std::string a(before), b(after);
  return std::wstring(a.begin(), a.end()) + L'\xD800' + std::wstring(b.begin(), b.end());
}

}  // namespace orvane::test
