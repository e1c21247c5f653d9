#pragma once
// Which addresses the main window may show, and which pages count as the application's own.

#include <string_view>

namespace orvane::shell {

// Only the page's own origin: the asset scheme on exactly the asset host, without a port. Any
// other address is refused, http(s) on the asset host too: this shell does not serve the page
// there, and that name reaches whatever listens on the local machine.
bool navigation_allowed(std::string_view target, std::string_view asset_scheme, std::string_view asset_host);

// True only for the exact origin the shell serves the page from: the asset scheme, the asset
// host and no port. Pages elsewhere (even http on the asset host, which this shell does not
// serve) get no command access.
bool is_app_origin(std::string_view page_url, std::string_view asset_scheme, std::string_view asset_host);

}  // namespace orvane::shell
