/*
 * Answers lookups from a fixed table and judges ids by form alone, so a well-formed id may still
 * have no row; both id checks work on lower-case text.
 */
#include "installer/catalog.h"

#include <array>

namespace orvane::installer {

namespace {
constexpr std::array<KnownProduct, 1> kProducts{{
    {"brivel", "Brivel", "{6B1D0E52-7A94-4C3F-8E21-D5A0B7C9F314}_is1", "Brivel.vst3"},
}};
}  // namespace

std::span<const KnownProduct> known_products() noexcept { return kProducts; }

const KnownProduct* find_product(std::string_view id) noexcept {
  for (const auto& row : kProducts) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool valid_product_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  if (id.front() == '-' || id.back() == '-') return false;
  // Names such as con or com1 pass the character rules but stand for devices on Windows; upper
  // case is already refused, so the lower-case match is enough.
  return !is_device_name(id);
}

bool is_device_name(std::string_view name) noexcept {
  if (name.size() == 3) return name == "con" || name == "prn" || name == "aux" || name == "nul";
  if (name.size() == 4) {
    const auto stem = name.substr(0, 3);
    return (stem == "com" || stem == "lpt") && name[3] >= '0' && name[3] <= '9';
  }
  return false;
}

}  // namespace orvane::installer
