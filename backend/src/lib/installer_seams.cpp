/*
 * Binds each hook to the engine's real operation.
 */
#include "lib/installer_seams.h"

#include "installer/installed.h"
#include "installer/uninstall.h"

namespace orvane::lib {

InstallerSeams default_installer_seams() {
  InstallerSeams seams;
  seams.installed_products = installer::installed_products;
  // Uninstalling is a member of the engine, so the lambda calls it on the engine given with each
  // call.
  seams.uninstall = [](const installer::Engine& engine, const installer::StoragePaths& paths,
                       std::string_view product_id) { return engine.uninstall(paths, product_id); };
  seams.open_folder = installer::open_folder;
  return seams;
}

}  // namespace orvane::lib
