#pragma once
// A call of the page as the shell hands it to whoever answers the page's commands, and the
// answer that comes back. The shell knows nothing of the commands themselves.

#include <functional>
#include <string>

namespace orvane::shell {

// A command's answer: compact JSON on success; on failure the bare text (a code, or the
// argument-error text), which the page's promise rejects with.
struct Outcome {
  bool ok = false;
  std::string body;
};

struct Call {
  std::string name;
  // The arguments as the bridge carried them; `raw` when they were bytes, not JSON text.
  std::string args;
  bool raw = false;
  // Sends the answer; the shell guarantees it reaches the page at most once.
  std::function<void(Outcome)> respond;
};

}  // namespace orvane::shell
