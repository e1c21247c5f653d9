#pragma once
// Development builds: the web view trusts the development server's certificate once it has
// been verified against the development CA file.

#include <string>
#include <webkit2/webkit2.h>

namespace orvane::shell {

// Tries at once, then in the background for a while (the server may start after the window).
void trust_development_server(WebKitWebContext* context, const std::string& server_origin, const std::string& ca_file);

}  // namespace orvane::shell
