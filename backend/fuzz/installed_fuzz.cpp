// The installed-products file's reader: any bytes read as a map of known products or as empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installer/catalog.h"
#include "installer/installed.h"
#include "installer/signed_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::installer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto map = read_installed_text(text);
  for (const auto& [id, record] : map) {
    if (!find_product(id) || !parse_version(record.version)) __builtin_trap();
  }
  // What is kept survives a write and a read unchanged.
  if (read_installed_text(serialize_installed(map)) != map) __builtin_trap();
  return 0;
}
