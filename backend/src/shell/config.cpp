/*
 * Fills in the shell's compiled-in settings and joins them with the asset table and window icon
 * into one context. The content policies are derived here from the server origin and the
 * development host.
 */
#include "shell/config.h"

namespace orvane::shell {

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

Config default_config() {
  Config config;
  config.package = {
      "Orvane Hub Staging",
      {0, 1, 0},
      "Orvane Audio Labs",
      "Orvane Audio Labs product and installation manager",
      "orvane-hub",
      "com.orvaneaudio.hub.staging",
  };
  WindowEntry main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Orvane Hub (Staging)";
  main.width = 1180;
  main.height = 760;
  main.min_width = 900;
  main.min_height = 600;
  main.center = true;
  main.create = false;  // the set-up hook opens it
  config.windows.push_back(main);
  // Must be set before the next statement, which builds the release policy from it.
  config.server_origin = ORVANE_SERVER_ORIGIN;
  config.release_policy = release_policy(config.server_origin);
  // Host and port repeat those in `dev_url`; change them together, or the policy will name a
  // different server from the one in use.
  config.development_policy = development_policy("localhost:1420");
  config.dev_url = "http://localhost:1420/";
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  return config;
}

// Keeps only the address of `assets`, so the table must outlive the context; the icon bytes are
// copied and may go away.
Context build_context(const AssetTable& assets, std::span<const std::uint8_t> window_icon) {
  return Context{default_config(), &assets, std::vector<std::uint8_t>(window_icon.begin(), window_icon.end())};
}

}  // namespace orvane::shell
