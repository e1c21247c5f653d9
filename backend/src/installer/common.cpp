/*
 * Joins the storage folders, turns bytes into hex text and wraps the platform's clock and random
 * source; random_hex and is_random_hex share one form, so a change to the length or digits of one
 * must be made in the other.
 */
#include "installer/common.h"

#include <array>

#include "platform/clock.h"
#include "platform/random.h"

namespace orvane::installer {

StoragePaths storage_paths(const std::filesystem::path& base) {
  auto data = base / "Orvane Audio Labs" / "Hub";
  auto downloads = data / "Downloads";
  return {std::move(downloads), std::move(data)};
}

void push_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (auto b : bytes) {
    // The high half goes first and leading zeros stay: 0x0a gives "0a", two digits for each byte.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  push_hex(out, bytes);
  return out;
}

std::string collect_hex(std::span<const std::uint8_t> bytes) { return to_hex(bytes); }

Result<std::string> random_hex() {
  std::array<std::uint8_t, 8> bytes{};
  if (!platform::fill_random(bytes)) return fail(InstallerError::storage_error);
  return to_hex(bytes);
}

bool is_random_hex(std::string_view text) noexcept {
  return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::uint64_t unix_now() { return platform::unix_seconds(); }

}  // namespace orvane::installer
