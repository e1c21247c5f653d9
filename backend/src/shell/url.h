#pragma once
// The parts of an address the shell decides on: scheme, host and port.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

struct UrlParts {
  std::string scheme;  // lower case
  std::optional<std::string> host;  // lower case; none when the address has no authority
  std::optional<std::string> port;
};

// Parses the way browsers do for the parts above (tabs and line breaks dropped, "\" as "/" and
// any number of slashes after the scheme for http(s)), so an address cannot show the filter
// one host and the web view another. Nothing for a relative or malformed address.
std::optional<UrlParts> parse_url_parts(std::string_view url);

}  // namespace orvane::shell
