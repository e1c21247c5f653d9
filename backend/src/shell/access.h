#pragma once
// Which of the page's calls reach the program's dispatcher.

#include <string>
#include <string_view>

namespace orvane::shell {

// The shell's own commands are named "shell:<component>|<command>". None is granted to the
// page; only the channel-data fetch is exempt from the check.
inline constexpr std::string_view kBuiltinPrefix = "shell:";
inline constexpr std::string_view kChannelFetchCommand = "shell:channel|fetch";

enum class AccessDecision {
  dispatch,       // hand to the program's dispatcher (unknown names are refused after it)
  channel_fetch,  // the shell answers itself
  not_allowed,
};

AccessDecision decide_access(std::string_view command, bool from_app_origin);

std::string unknown_command_text(std::string_view command);
std::string not_allowed_text(std::string_view command);
// The refusal of every call from a page of another origin, whose message is never read.
std::string foreign_page_text();

}  // namespace orvane::shell
