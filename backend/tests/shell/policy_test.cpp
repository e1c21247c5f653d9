/*
 * Compares policies as literal text, so the order of directives and sources and the separators are
 * part of what is checked, and then reads the default configuration, including the policy it
 * carries.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/config.h"
#include "shell/policy.h"

namespace orvane::shell {
namespace {

TEST(Policy, ReleasePolicyText) {
  EXPECT_EQ(policy_text(release_policy("https://api.example.test")),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https://api.example.test; font-src 'self' data:; "
            "connect-src 'self' https://api.example.test");
  // The one host:port argument appears under connect-src as both an http and a ws source. Unlike
  // the release policy, this one also permits inline scripts.
  EXPECT_EQ(policy_text(development_policy("localhost:1420")),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; font-src 'self' data:; connect-src 'self' http://localhost:1420 ws://localhost:1420");
}

TEST(Policy, HeaderAddsEachHashToItsDirective) {
  const std::vector<PolicyHash> hashes = {{HashDirective::script, "'sha256-AAA='"},
                                          {HashDirective::script, "'sha256-BBB='"},
                                          {HashDirective::style, "'sha256-CCC='"}};
  // There is no style-src here on purpose: the style hash has to create that directive at the end,
  // holding the hash alone without 'self'. Script hashes are appended to the existing directive in
  // the order given.
  const Policy base = {{"default-src", {"'self'"}}, {"script-src", {"'self'"}}};
  EXPECT_EQ(policy_header(base, hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'sha256-CCC='");
  EXPECT_EQ(policy_header(base, {}), "default-src 'self'; script-src 'self'");
}

TEST(Config, MainWindowEntry) {
  const Config config = default_config();
  // Fatal on failure, because the next line takes a reference to the first element.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowEntry& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Orvane Hub (Staging)");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1180, 760));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 600));
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.create);
  EXPECT_EQ(config.package.product_name, "Orvane Hub Staging");
  EXPECT_EQ(config.package.version.text(), "0.1.0");
  // The page's server is named in the policy it runs under.
  EXPECT_NE(policy_text(config.release_policy).find(std::string("connect-src 'self' ") +
                                                    ORVANE_SERVER_ORIGIN),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::shell
