#pragma once
// One application per user session, as desktop applications are: the first start owns the
// application's name on the session bus, and a later start asks it to show its window instead of
// opening a second one. Without a session bus every start simply runs on its own.

#include <functional>
#include <string>

namespace orvane::shell {

// Registers `app_id` on the session bus. False when this process is the first: `show` then runs
// on the main loop whenever a later start asks. True when another copy runs: it was asked to show
// its window, and this process should end.
bool hand_over_to_running_copy(const std::string& app_id, std::function<void()> show);

}  // namespace orvane::shell
