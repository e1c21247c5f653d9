#pragma once
// Progress reports: cumulative bytes of a download, or a fraction 0..1 of an installation.

#include <cstdint>
#include <functional>

namespace orvane::installer {

using DownloadProgress = std::function<void(std::uint64_t received_bytes)>;
using InstallProgress = std::function<void(float fraction)>;

}  // namespace orvane::installer
