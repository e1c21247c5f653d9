#pragma once
// Showing an installed product in the file manager. (Uninstalling is Engine::uninstall.)

#include <string_view>

#include "installer/error.h"

namespace orvane::installer {

Status open_folder(std::string_view product_id);

}  // namespace orvane::installer
