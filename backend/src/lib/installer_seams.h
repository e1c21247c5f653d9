#pragma once
// Engine operations the installer commands reach through hooks, so command tests can stand in
// for the installed list, uninstalling and opening a product's folder. Only builds with tests
// (ORVANE_TEST_HOOKS) keep hooks (installer_seams_test_hooks.cpp); every other build calls the
// engine's operations.

#include <functional>
#include <string_view>
#include <vector>

#include "installer/common.h"
#include "installer/error.h"
#include "installer/installed_product.h"
#include "installer/tasks.h"

namespace orvane::lib {

struct InstallerSeams {
  // The installed products, in product-table order; never fails.
  std::function<std::vector<installer::InstalledProduct>(const installer::StoragePaths&)> installed_products;
  // Returns when the uninstall has finished.
  std::function<installer::Status(const installer::Engine&, const installer::StoragePaths&, std::string_view product_id)>
      uninstall;
  // Starts the file manager on the product's folder without waiting for it.
  std::function<installer::Status(std::string_view product_id)> open_folder;
};

// The engine's real operations.
InstallerSeams default_installer_seams();

// Installs `seams`; an empty member keeps the real operation for that operation. Builds with tests only.
void set_installer_seams(InstallerSeams seams);

#if ORVANE_TEST_HOOKS
// A copy of the current hooks (safe from any thread).
InstallerSeams installer_seams();
#else
inline InstallerSeams installer_seams() { return default_installer_seams(); }
#endif

}  // namespace orvane::lib
