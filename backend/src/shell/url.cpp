/*
 * Splits an address into scheme, host and port for origin checks, following browser habits for
 * stray blanks, backslashes and letter case. Input is cleaned first, then the scheme is read, and
 * that decides how the authority is found and whether its host is percent-decoded. Malformed input
 * gives no result, while an address without an authority may give a scheme alone.
 */
#include "shell/url.h"

#include <algorithm>

namespace orvane::shell {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Compares exactly, so the scheme must already be lower case.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// Leading and trailing C0 controls and blanks go; tabs and line breaks anywhere go.
std::string clean(std::string_view url) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && is_c0_or_space(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_c0_or_space(url.back())) url.remove_suffix(1);
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Unlike a lenient decoder, one malformed escape rejects the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url_parts(std::string_view input) {
  const std::string url = clean(input);
  const auto colon = url.find(':');
  // A scheme needs at least one character and must start with a letter.
  if (colon == std::string::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  UrlParts parts;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    parts.scheme.push_back(lower(c));
  }
  std::string_view rest = std::string_view(url).substr(colon + 1);
  const bool special = is_special(parts.scheme);
  std::string_view terminators = "/?#";
  if (special) {
    // For these schemes a backslash counts as a slash, and any number of leading slashes, even
    // none, may precede the host.
    terminators = "/\\?#";
    const auto start = rest.find_first_not_of("/\\");
    rest.remove_prefix(start == std::string_view::npos ? rest.size() : start);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    // Without "//" there is no authority, so only the scheme is reported.
    return parts;
  }
  std::string_view authority = rest.substr(0, std::min(rest.size(), rest.find_first_of(terminators)));
  // User information ends at the last "@": "a@b@Host:81" leaves "Host:81", which gives host "host"
  // and port "81".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host contains colons, so it is cut at the bracket before a port is sought:
  // "[::1]:80" gives "[::1]" and "80".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
  // A bare trailing colon leaves the port unset, while a written default port such as 80 is kept.
  if (!port.empty()) parts.port = std::string(port);
  std::string decoded;
  if (special) {
    auto d = percent_decode(host);
    if (!d) return std::nullopt;
    decoded = std::move(*d);
    if (decoded.empty()) return std::nullopt;
  } else {
    decoded = std::string(host);
    if (decoded.empty()) return parts;
  }
  // Lowercasing follows decoding, so in a special scheme "%41" ends up as "a".
  std::transform(decoded.begin(), decoded.end(), decoded.begin(), lower);
  parts.host = std::move(decoded);
  return parts;
}

}  // namespace orvane::shell
