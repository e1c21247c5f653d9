#pragma once
// The program's named commands: the one entry point for the page's calls.

#include <string_view>

#include "installer/tasks.h"
#include "shell/call.h"

namespace orvane::lib {

// Shared state the shell keeps for the commands (registered at start-up).
struct AppState {
  installer::Engine engine;
};

// The shell's call and answer records are the commands' own.
using Outcome = shell::Outcome;
using Call = shell::Call;

// True for the program's commands (the call is answered now or from a worker task);
// false for any other name, left unanswered for the shell to refuse.
bool invoke_handler(AppState& state, Call call);

}  // namespace orvane::lib
