// Process entry: the elevated helper mode, or the desktop application.
#include <cstdio>
#include <cstdlib>

#include "installer/helper.h"
#include "lib/app.h"
#include "platform/command_line.h"
#include "shell/embedded.h"
#include "shell/window_backend.h"

int main(int argc, char** argv) {
  if (const auto helper = orvane::installer::try_run_helper(orvane::platform::command_line_arguments(argc, argv))) {
    return *helper;
  }
  const int code = orvane::lib::run({orvane::shell::window_backend(), orvane::shell::embedded_assets(),
                                     orvane::shell::embedded_window_icon()});
  // Detached task threads may still be running; end without tearing down what they use.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
