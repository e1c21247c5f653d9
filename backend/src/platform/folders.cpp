/*
 * Prefers a moved root over the system's folder.
 */
#include "platform/folders.h"

#include "platform/system_folder.h"
#include "platform/test_hooks.h"

namespace orvane::platform {

std::optional<std::filesystem::path> root_folder(Root root) {
  if (auto moved = test_hooks::moved_root(root)) {
    // Empty means made unavailable, so the system's folder is not tried.
    if (moved->empty()) return std::nullopt;
    return moved;
  }
  return system_folder(root);
}

}  // namespace orvane::platform
