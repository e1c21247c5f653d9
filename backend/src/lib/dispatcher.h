#pragma once
// The program's named commands, as the shell hands them over.

#include <string>
#include <string_view>

#include "installer/tasks.h"

namespace orvane::lib {

// Shared state the shell keeps for the commands.
struct AppState {
  installer::Engine engine;
};

// A command's answer: compact JSON on success, the bare code text on failure.
struct Outcome {
  bool ok = false;
  std::string body;
};

enum class Lane {
  immediate,  // answered on the calling thread
  pool,       // run as its own task on the shell's worker pool
};

struct Command {
  std::string_view name;
  Lane lane;
  Outcome (*run)(AppState& state, std::string_view args_json);
};

// nullptr for a name the program does not know.
const Command* find_command(std::string_view name) noexcept;

// Looks the command up and runs it on the calling thread (the shell picks the thread by lane).
Outcome invoke_handler(AppState& state, std::string_view name, std::string_view args_json);

}  // namespace orvane::lib
