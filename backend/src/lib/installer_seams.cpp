#include "lib/installer_seams.h"

#include <mutex>

namespace orvane::lib {

namespace {

struct SeamState {
  std::mutex mutex;
  InstallerSeams seams = placeholder_installer_seams();
};

// Never destroyed: command tasks may read it while the process ends.
SeamState& seam_state() {
  static auto* s = new SeamState;
  return *s;
}

}  // namespace

InstallerSeams placeholder_installer_seams() {
  InstallerSeams seams;
  seams.installed_products = [](const installer::StoragePaths&) { return std::vector<installer::InstalledProduct>{}; };
  seams.uninstall = [](const installer::Engine&, const installer::StoragePaths&, std::string_view) -> installer::Status {
    return installer::fail(installer::InstallerError::not_installed);
  };
  seams.open_folder = [](std::string_view) -> installer::Status {
    return installer::fail(installer::InstallerError::not_installed);
  };
  return seams;
}

void set_installer_seams(InstallerSeams seams) {
  auto fallback = placeholder_installer_seams();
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
  return s.seams;
}

}  // namespace orvane::lib
