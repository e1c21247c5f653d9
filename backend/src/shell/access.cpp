#include "shell/access.h"

namespace orvane::shell {

AccessDecision decide_access(std::string_view command, bool from_app_origin) {
  if (command == kChannelFetchCommand) return AccessDecision::channel_fetch;
  // The access record grants nothing: built-in commands, and every call of a foreign page,
  // are refused before the dispatcher sees them.
  if (command.starts_with(kBuiltinPrefix)) return AccessDecision::not_allowed;
  if (!from_app_origin) return AccessDecision::not_allowed;
  return AccessDecision::dispatch;
}

std::string unknown_command_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
  return "command " + std::string(command) + " not allowed";
}

std::string foreign_page_text() { return "commands not allowed from this page"; }

}  // namespace orvane::shell
