#pragma once
// Rules every file path of a package must pass before anything touches the disk.

#include <string_view>

#include "installer/error.h"

namespace orvane::installer {

// archive_rejected with the first breached rule's message as detail, or success.
Status check_entry_path(std::string_view path);

}  // namespace orvane::installer
