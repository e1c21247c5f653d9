#pragma once
// Showing a file or folder in the system's file manager.

#include <filesystem>
#include <functional>

namespace orvane::platform {

// Starts the file manager on the folder that holds `target`, with `target` selected where the
// file manager can do that; does not wait for it to close. False when it could not be started,
// or when the system's opener reports at once that it could not show the folder.
bool show_in_file_manager(const std::filesystem::path& target);

// Tests stand in for the file manager (builds with tests only); an empty function restores the
// system's.
void set_file_manager_for_test(std::function<bool(const std::filesystem::path&)> opener);

}  // namespace orvane::platform
