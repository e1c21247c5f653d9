/*
 * Decides by exact origin whether an address belongs to the application; both questions share one
 * comparison.
 */
#include "shell/navigation.h"

#include "shell/url.h"

namespace orvane::shell {

bool navigation_allowed(std::string_view target, std::string_view asset_scheme, std::string_view asset_host) {
  return is_app_origin(target, asset_scheme, asset_host);
}

bool is_app_origin(std::string_view page_url, std::string_view asset_scheme, std::string_view asset_host) {
  const auto parts = parse_url_parts(page_url);
  // Parsed scheme and host are lower case, so the expected values must be too.
  return parts && parts->scheme == asset_scheme && parts->host && *parts->host == asset_host && !parts->port;
}

}  // namespace orvane::shell
