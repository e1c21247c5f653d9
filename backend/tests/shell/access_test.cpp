/*
 * Checks how a page command is judged from its name and whether the caller is local, and how the
 * two refusal texts are worded. A local caller is passed on even with an unknown name, while
 * shell:channel|fetch gets its own decision from either origin and the other shell: names are
 * refused from both.
 */
#include <gtest/gtest.h>

#include "shell/access.h"

namespace orvane::shell {
namespace {

TEST(Access, DecidesByNameAndOrigin) {
  struct Case {
    const char* command;
    bool local;
    AccessDecision expected;
  };
  const Case cases[] = {
      {"app_info", true, AccessDecision::dispatch},
      {"installer_start", true, AccessDecision::dispatch},
      {"no_such_command", true, AccessDecision::dispatch},  // the dispatcher refuses it as unknown
      {"shell:window|close", true, AccessDecision::not_allowed},
      {"shell:event|listen", true, AccessDecision::not_allowed},
      {"shell:channel|fetch", true, AccessDecision::channel_fetch},
      {"shell:channel|fetch", false, AccessDecision::channel_fetch},
      {"app_info", false, AccessDecision::not_allowed},
      {"session_load", false, AccessDecision::not_allowed},
      {"shell:window|close", false, AccessDecision::not_allowed},
  };
  for (const auto& c : cases) {
    // The message prints both inputs, because the same command appears in the table once per
    // origin.
    EXPECT_EQ(decide_access(c.command, c.local), c.expected) << c.command << " local=" << c.local;
  }
}

TEST(Access, RejectionTextsNameTheCommand) {
  EXPECT_EQ(unknown_command_text("installer_strat"), "command installer_strat not found");
  EXPECT_EQ(not_allowed_text("shell:window|close"), "command shell:window|close not allowed");
}

}  // namespace
}  // namespace orvane::shell
