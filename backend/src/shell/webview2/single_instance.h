#pragma once
// One application per user session: the first start holds a named mutex of the session, and a
// later start brings the first one's window to the front instead of opening a second one.

#include <string>

namespace orvane::shell {

// Holds the session's mutex named after `app_id` until the process ends. True when another copy
// holds it: its window (titled `window_title`) was brought to the front, and this process should
// end. Where no mutex can be made, every start runs on its own.
bool hand_over_to_running_copy(const std::string& app_id, const std::string& window_title);

}  // namespace orvane::shell
