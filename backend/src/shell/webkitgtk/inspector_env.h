#pragma once
// WebKit opens its remote inspector on a port that the environment names (WEBKIT_INSPECTOR_SERVER,
// WEBKIT_INSPECTOR_HTTP_SERVER): whoever reaches that port runs script in the page, the bridge and
// its session commands included.

namespace orvane::shell {

// In a release build (`release`), removes every variable whose name begins with
// "WEBKIT_INSPECTOR_" from the process's environment, and so from the web processes it starts;
// otherwise changes nothing. Runs before the web context exists, which reads them when it is made.
void remove_inspector_variables(bool release);

}  // namespace orvane::shell
