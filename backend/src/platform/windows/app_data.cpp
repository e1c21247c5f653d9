/*
 * Asks win::known_folder for the local application data folder and returns its answer.
 */
#include "platform/app_data.h"

#include "platform/windows/known_folder.h"

namespace orvane::platform {

std::optional<std::filesystem::path> local_app_data_dir() { return win::known_folder(FOLDERID_LocalAppData); }

}  // namespace orvane::platform
