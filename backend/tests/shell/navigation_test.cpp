#include <gtest/gtest.h>

#include <string>

#include "lib/app.h"
#include "shell/navigation.h"
#include "shell/url.h"

namespace orvane::shell {
namespace {

struct NavCase {
  const char* target;
  bool allowed;
};

TEST(NavigationFilter, KeepsTheWindowOnThePagesOwnOrigin) {
  const NavCase cases[] = {
      // The page's own origin, any path.
      {"orvane://orvane.localhost/index.html", true},
      {"orvane://orvane.localhost/products?x=1#frag", true},
      {"ORVANE://ORVANE.LOCALHOST/", true},
      // The asset scheme elsewhere, or with a port.
      {"orvane://any.other.host/x?y#z", false},
      {"orvane://orvane.localhost:8443/", false},
      // The asset host over http(s): not where this shell serves the page, and on this system
      // the name reaches whatever listens on the local machine.
      {"http://orvane.localhost/", false},
      {"https://orvane.localhost:8443/products?x=1#frag", false},
      {"http://orvane.localhost:41234/", false},
      {"http://user:pw@orvane.localhost/", false},
      // Other hosts, and hosts that only look like the asset host.
      {"https://example.com/", false},
      {"https://orvane.localhost.evil.test/", false},
      {"https://evil-orvane.localhost/", false},
      {"https://x.orvane.localhost/", false},
      {"http://orvane.localhost@evil.test/", false},
      {"http://evil.test\\@orvane.localhost/", false},
      {"http:", false},
      {"http://", false},
      // Other schemes.
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"about:blank", false},
      {"blob:orvane://orvane.localhost/1234", false},
      {"javascript:alert(1)", false},
      {"ftp://orvane.localhost/", false},
      // Not an absolute address.
      {"/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_allowed(c.target, "orvane", "orvane.localhost"), c.allowed) << c.target;
    EXPECT_EQ(lib::allow_navigation(c.target), c.allowed) << c.target;
  }
}

TEST(NavigationFilter, ReadsAddressesAsTheWebViewDoes) {
  // Tabs and line breaks vanish and extra slashes are skipped, as in the browser's parser,
  // so the filter judges the host the web view would load.
  EXPECT_TRUE(navigation_allowed("orv\tane://orvane.local\nhost/", "orvane", "orvane.localhost"));
  EXPECT_FALSE(navigation_allowed("orvane:///evil.test/orvane.localhost", "orvane", "orvane.localhost"));
  EXPECT_FALSE(navigation_allowed("https:\\\\evil.test\\", "orvane", "orvane.localhost"));
  EXPECT_TRUE(navigation_allowed("  orvane://orvane.localhost/  ", "orvane", "orvane.localhost"));
}

TEST(AppOrigin, IsExactlyTheServedOrigin) {
  const NavCase cases[] = {
      {"orvane://orvane.localhost/index.html", true},
      {"orvane://orvane.localhost", true},
      {"orvane://orvane.localhost:1/", false},
      {"orvane://other/", false},
      {"http://orvane.localhost/", false},
      {"https://orvane.localhost/", false},
      {"about:blank", false},
      {"orvane:index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.target, "orvane", "orvane.localhost"), c.allowed) << c.target;
}

TEST(UrlParts, SplitsSchemeHostAndPort) {
  const auto parts = parse_url_parts("HTTPS://User@Example.COM:8443/a");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "example.com");
  EXPECT_EQ(parts->port, "8443");
  EXPECT_FALSE(parse_url_parts("https://host:80x/"));
  EXPECT_FALSE(parse_url_parts("1http://host/"));
  const auto v6 = parse_url_parts("http://[::1]:99/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, "99");
}

}  // namespace
}  // namespace orvane::shell
