#pragma once
// The user's local application-data folder (where the engine keeps its data folder).

#include <filesystem>
#include <optional>

namespace orvane::platform {

// Nothing when the system cannot name the folder. Creates nothing; safe from any thread.
std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace orvane::platform
