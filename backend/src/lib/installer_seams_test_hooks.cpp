/*
 * Keeps one set of hooks for the whole process behind a mutex, starting with the real operations.
 */
#include "lib/installer_seams.h"

#include <mutex>

namespace orvane::lib {

namespace {

struct SeamState {
  std::mutex mutex;
  InstallerSeams seams = default_installer_seams();
};

// Never destroyed: command tasks may read it while the process ends.
SeamState& seam_state() {
  static auto* s = new SeamState;
  return *s;
}

}  // namespace

void set_installer_seams(InstallerSeams seams) {
  auto fallback = default_installer_seams();
  // Gaps are filled before the set is stored, so a reader never gets a hook that cannot be called.
  if (!seams.installed_products) seams.installed_products = std::move(fallback.installed_products);
  if (!seams.uninstall) seams.uninstall = std::move(fallback.uninstall);
  if (!seams.open_folder) seams.open_folder = std::move(fallback.open_folder);
  auto& s = seam_state();
  std::lock_guard lock(s.mutex);
  s.seams = std::move(seams);
}

InstallerSeams installer_seams() {
  auto& s = seam_state();
  std::lock_guard lock(s.mutex);
  // Copied under the lock, so the hook itself runs without holding it.
  return s.seams;
}

}  // namespace orvane::lib
