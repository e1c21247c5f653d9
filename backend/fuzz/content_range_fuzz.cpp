// parse_content_range on any bytes: never crashes, and what it accepts keeps its shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "installer/download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto range = orvane::installer::parse_content_range(text);
  if (range) {
    if (!text.starts_with("bytes ") || text.find('/') == std::string_view::npos) std::abort();
    const auto before_slash = text.substr(6, text.find('/') - 6);
    if (before_slash.find('-') == std::string_view::npos) std::abort();
  }
  return 0;
}
