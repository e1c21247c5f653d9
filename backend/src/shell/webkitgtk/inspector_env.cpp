/*
 * Collects the names of matching environment entries in one pass and unsets them in a second.
 */
#include "shell/webkitgtk/inspector_env.h"

#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orvane::shell {

void remove_inspector_variables(bool release) {
  if (!release) return;
  constexpr std::string_view kPrefix = "WEBKIT_INSPECTOR_";
  // Names first: unsetenv rearranges the table being read.
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // "WEBKIT_INSPECTOR_SERVER=x" gives the name before '='; without '=', find returns npos and
    // the whole text is kept.
    if (text.starts_with(kPrefix)) names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const auto& name : names) ::unsetenv(name.c_str());
}

}  // namespace orvane::shell
