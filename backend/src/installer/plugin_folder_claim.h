#pragma once
// Every placement and removal of a product's bundle holds the plug-in folder's claim from start
// to end: two copies of the program (another user's, or an elevated helper beside an engine) never
// stage, swap or remove in the same folder at once; the later one answers busy.

#include <string_view>

#include "installer/error.h"
#include "platform/fs.h"

namespace orvane::installer {

// Claims the plug-in folder of the product, made when missing; released when the value goes.
// busy while another holds it; permission_denied or storage_error when it cannot be opened. A
// product outside the table claims nothing (the caller refuses it).
Result<platform::HeldFile> claim_plugin_folder(std::string_view product_id);

}  // namespace orvane::installer
