#pragma once
// The process's command-line arguments as UTF-8 texts.

#include <string>
#include <vector>

namespace orvane::platform {

// Every argument, the program name first. On Linux the arguments of main as they are; on Windows
// the system's wide command line split as the run time splits it, so no argument passes through
// the narrow code page.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace orvane::platform
