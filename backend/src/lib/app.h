#pragma once
// Start-up of the desktop application: registrations, the framework context, the main window.

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace orvane::lib {

inline constexpr int kFatalExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Registers the engine, the dispatcher and the set-up hook, builds the framework context on
// its own 8 MiB thread and runs the shell until the event loop ends. Gives the process's exit
// code: 0 when the loop ended, 101 after a fatal error (reported on standard error).
int run(const shell::Platform& platform);

// Opens the first window entry of the configuration with the navigation filter.
std::expected<void, std::string> setup_main_window(shell::Application& app);

// The main window's navigation filter.
bool allow_navigation(std::string_view target);

}  // namespace orvane::lib
