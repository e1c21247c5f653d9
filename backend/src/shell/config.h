#pragma once
// The compiled-in configuration of the desktop shell and the context built from it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/policy.h"

namespace orvane::shell {

// Named in the set-up error when the window list is empty.
inline constexpr std::string_view kConfigFileName = "shell/config.cpp";

struct SemVer {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text() const;
};

struct PackageInfo {
  std::string product_name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
  std::string identifier;
};

struct WindowEntry {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Orvane Hub";
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool center = false;
  bool create = true;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
};

struct Config {
  PackageInfo package;
  std::vector<WindowEntry> windows;
  std::string server_origin;
  Policy release_policy;
  Policy development_policy;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

Config default_config();

struct Context {
  Config config;
  const AssetTable* assets = nullptr;
  std::vector<std::uint8_t> window_icon;  // PNG; empty when none could be loaded
};

// Copies constants; the only input is the asset table and the window icon's bytes.
Context build_context(const AssetTable& assets, std::span<const std::uint8_t> window_icon);

}  // namespace orvane::shell
