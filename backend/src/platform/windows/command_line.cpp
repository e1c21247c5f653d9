#include "platform/command_line.h"

#include "platform/windows/win32.h"

#include <shellapi.h>

namespace orvane::platform {

// main's own arguments are only used when the wide command line cannot be split.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide_args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide_args == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // An argument that is no valid UTF-16 cannot be a path the engine passes: it stays empty.
    out.push_back(win::narrow(wide_args[i]).value_or(std::string()));
  }
  ::LocalFree(wide_args);
  return out;
}

}  // namespace orvane::platform
