#pragma once
// The WebKitGTK window back end of the desktop shell.

#include "shell/app.h"

namespace orvane::shell {

Backend& webkitgtk_backend();

}  // namespace orvane::shell
