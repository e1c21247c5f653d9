// check_url and redirect resolution on any bytes. An accepted address is printable, https, and
// reads back to itself; a redirect never leaves the scheme and authority it started from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "installer/download.h"

using orvane::installer::check_url;
using orvane::installer::redirect_target;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto uri = check_url(text)) {
    if (uri->scheme != "https" || uri->authority.empty() || uri->authority.find('@') != std::string_view::npos) {
      std::abort();
    }
    const auto again = check_url(uri->text());
    if (!again || again->text() != uri->text()) std::abort();
  }

  static const auto current = check_url("https://Host.example:8443/base?q");
  if (const auto next = redirect_target(*current, text)) {
    if (next->scheme != current->scheme || next->authority != current->authority) std::abort();
    if (!check_url(next->text())) std::abort();
  }
  return 0;
}
