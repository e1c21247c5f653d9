#pragma once
// Compact JSON text for the records the commands send back.

#include <string>
#include <string_view>

namespace orvane::installer {

// A JSON string: quote and backslash escaped, control characters as escapes, the rest as is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace orvane::installer
