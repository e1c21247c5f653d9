#pragma once
// The built-in product table: the engine installs nothing else.

#include <span>
#include <string_view>

namespace orvane::installer {

struct KnownProduct {
  std::string_view id;
  std::string_view name;
  std::string_view uninstall_key;
  std::string_view bundle;
};

std::span<const KnownProduct> known_products() noexcept;
// Byte-exact lookup; nullptr when no row holds the id.
const KnownProduct* find_product(std::string_view id) noexcept;

bool valid_product_id(std::string_view id) noexcept;
// `name` must already be folded to lower case.
bool is_device_name(std::string_view name) noexcept;

}  // namespace orvane::installer
