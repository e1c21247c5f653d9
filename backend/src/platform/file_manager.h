#pragma once
// Showing a file or folder in the system's file manager.

#include <filesystem>
#include <functional>

namespace orvane::platform {

// Starts the file manager on the folder that holds `target`, with `target` selected where the
// file manager can do that; does not wait for it. False when it could not be started.
bool show_in_file_manager(const std::filesystem::path& target);

// Tests stand in for the file manager (builds with tests only); an empty function restores the
// system's.
void set_file_manager_for_test(std::function<bool(const std::filesystem::path&)> opener);

}  // namespace orvane::platform
