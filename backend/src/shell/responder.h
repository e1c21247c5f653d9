#pragma once
// Answers one call of the page exactly once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/call.h"

namespace orvane::shell {

// Copies share one call. The first answer wins and later ones are dropped; when the last copy
// goes away unanswered (a body that ended without answering, a task that never ran) the call
// is rejected with a text naming the command, so the page's promise never hangs.
class Responder {
 public:
  // `send` receives the encoded answer envelope; it may be called from any thread and must
  // hand the text to the page's thread itself.
  using Send = std::function<void(std::string envelope)>;

  Responder(std::uint64_t id, std::string command, Send send);

  // True when this was the call's answer.
  bool answer(Outcome outcome) const;
  bool reject(std::string text) const { return answer({false, std::move(text)}); }
  bool answered() const;

  // A callback for Call::respond that shares this call.
  std::function<void(Outcome)> callback() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

std::string unanswered_text(std::string_view command);

}  // namespace orvane::shell
