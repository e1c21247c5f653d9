#pragma once
// The data packed into the executable at build time.

#include <cstdint>
#include <span>

#include "shell/assets.h"

namespace orvane::shell {

const AssetTable& embedded_assets();
// The window icon, a PNG.
std::span<const std::uint8_t> embedded_window_icon();

}  // namespace orvane::shell
