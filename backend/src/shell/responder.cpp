/*
 * Delivers one encoded answer per call through state shared by all copies and callbacks. Whoever
 * flips the atomic flag first sends; if nobody has when the last owner goes, the destructor sends
 * a rejection.
 */
#include "shell/responder.h"

#include <atomic>

#include "shell/bridge.h"

namespace orvane::shell {

struct Responder::State {
  std::uint64_t id;
  std::string command;
  Send send;
  std::atomic<bool> answered{false};

  State(std::uint64_t i, std::string c, Send s) : id(i), command(std::move(c)), send(std::move(s)) {}

  bool answer(const Outcome& outcome) noexcept {
    // The exchange lets one thread win. The flag is set before sending, so a throwing `send` still
    // uses up the call and returns true.
    if (answered.exchange(true)) return false;
    try {
      send(encode_answer(id, outcome));
    } catch (...) {
      // The page is gone or the bridge refused the text; the call is over either way.
    }
    return true;
  }

  ~State() {
    if (!answered.load()) {
      // Building the text can throw, and an exception must not leave a destructor.
      try {
        answer({false, unanswered_text(command)});
      } catch (...) {
      }
    }
  }
};

Responder::Responder(std::uint64_t id, std::string command, Send send)
    : state_(std::make_shared<State>(id, std::move(command), std::move(send))) {}

bool Responder::answer(Outcome outcome) const { return state_->answer(outcome); }

bool Responder::answered() const { return state_->answered.load(); }

std::function<void(Outcome)> Responder::callback() const {
  // Holds the state itself, so the automatic rejection waits until this callback is gone too.
  return [state = state_](Outcome outcome) { state->answer(outcome); };
}

std::string unanswered_text(std::string_view command) {
  return "command " + std::string(command) + " ended without an answer";
}

}  // namespace orvane::shell
