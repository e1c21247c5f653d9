#pragma once
// What each platform layer tells the portable root lookup (folders.cpp): the system's own folder
// of a root, and the test root that builds with tests take from ORVANE_TEST_ROOT.

#include <filesystem>
#include <optional>

#include "platform/folders.h"

namespace orvane::platform {

// Nothing when the system names no folder for the root.
std::optional<std::filesystem::path> system_folder(Root root);
// Builds with tests only (folders_test_hooks.cpp of each platform).
std::optional<std::filesystem::path> env_test_root();

}  // namespace orvane::platform
