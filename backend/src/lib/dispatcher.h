#pragma once
// The program's named commands: the one entry point for the page's calls.

#include <functional>
#include <string>
#include <string_view>

#include "installer/tasks.h"

namespace orvane::lib {

// Shared state the shell keeps for the commands (registered at start-up).
struct AppState {
  installer::Engine engine;
};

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

// True for the program's commands (the call is answered now or from a worker task);
// false for any other name, left unanswered for the shell to refuse.
bool invoke_handler(AppState& state, Call call);

}  // namespace orvane::lib
