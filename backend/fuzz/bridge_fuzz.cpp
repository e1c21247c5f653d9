// The page's bridge messages and the addresses the navigation filter judges.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge.h"
#include "shell/navigation.h"
#include "shell/url.h"

// Gives the same bytes to the decoder, the URL parser and the navigation filter. A decoded request
// is also answered, so the encoder meets ids and arguments taken from the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto request = orvane::shell::decode_request(text)) {
    (void)orvane::shell::encode_answer(request->id, {true, request->raw ? "null" : request->args});
  }
  // A URL without a host is fine, but a host that is reported must not be empty.
  if (const auto parts = orvane::shell::parse_url_parts(text); parts && parts->host) {
    if (parts->host->empty()) __builtin_trap();
  }
  (void)orvane::shell::navigation_allowed(text, "orvane", "orvane.localhost");
  return 0;
}
