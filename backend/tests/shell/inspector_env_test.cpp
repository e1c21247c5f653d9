/*
 * Checks that remove_inspector_variables(true) clears the environment variables whose names begin
 * with WEBKIT_INSPECTOR_, and that with false it leaves them all set. The environment belongs to
 * the whole process, so the variables are set before the test and unset after it.
 */
#include "shell/webkitgtk/inspector_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/env.h"

namespace orvane::shell {
namespace {

struct Variable {
  const char* name;
  // Applies to the release pass only; in the development pass every variable must keep its value.
  bool removed_in_release;
};

// WebKit's two inspector switches, one of the prefix that WebKit may add, and neighbours that stay.
constexpr Variable kVariables[] = {
    {"WEBKIT_INSPECTOR_SERVER", true},
    {"WEBKIT_INSPECTOR_HTTP_SERVER", true},
    {"WEBKIT_INSPECTOR_SOMETHING_NEW", true},
    {"WEBKIT_INSPECTOR", false},
    {"X_WEBKIT_INSPECTOR_SERVER", false},
    {"webkit_inspector_server", false},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", false},
};

class InspectorVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& v : kVariables) test::set_env(v.name, "127.0.0.1:9222");
  }
  void TearDown() override {
    for (const auto& v : kVariables) test::unset_env(v.name);
  }
};

TEST_F(InspectorVariables, ReleaseRemovesEveryInspectorVariableAndNothingElse) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "development");
    // Sets all variables again so that each pass starts from the full set, whatever the pass
    // before it removed.
    SetUp();
    remove_inspector_variables(release);
    for (const auto& v : kVariables) {
      const char* value = ::getenv(v.name);
      if (release && v.removed_in_release) {
        EXPECT_EQ(value, nullptr) << v.name;
      } else {
        EXPECT_STREQ(value, "127.0.0.1:9222") << v.name;
      }
    }
  }
}

}  // namespace
}  // namespace orvane::shell
