#pragma once
// The window back end this executable is built with (CMake picks one per platform).

#include "shell/app.h"

namespace orvane::shell {

Backend& window_backend();

}  // namespace orvane::shell
