/*
 * Copies the arguments, argv[0] included, into strings that own them.
 */
#include "platform/command_line.h"

namespace orvane::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace orvane::platform
