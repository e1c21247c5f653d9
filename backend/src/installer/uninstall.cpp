#include "installer/uninstall.h"

#include "installer/catalog.h"
#include "installer/helper.h"
#include "installer/installed.h"
#include "installer/place.h"
#include "installer/placement_recovery.h"
#include "installer/tasks.h"
#include "installer/text.h"
#include "platform/file_manager.h"
#include "platform/fs.h"

namespace orvane::installer {

namespace fs = std::filesystem;

// Holds the engine's uninstall claim for the life of one uninstall, released on every way out.
class Engine::UninstallSlot {
 public:
  explicit UninstallSlot(const Engine& engine) : engine_(engine) {}
  ~UninstallSlot() { engine_.end_uninstall(); }
  UninstallSlot(const UninstallSlot&) = delete;
  UninstallSlot& operator=(const UninstallSlot&) = delete;

 private:
  const Engine& engine_;
};

Status Engine::uninstall(const StoragePaths& paths, std::string_view product_id) const {
  const KnownProduct* product = find_product(product_id);
  if (!product) return fail(InstallerError::unknown_product);
  if (auto claimed = begin_uninstall(product_id); !claimed) return claimed;
  const UninstallSlot slot(*this);

  // An installation cut off before its record is finished first (then the product is recorded),
  // or its unrecorded remains are found, which only the elevated helper may remove here.
  const bool unfinished = settle_placement_if_idle(paths.data_dir) == Unfinished::stale_bundle;
  const bool setup_installed = detect_setup_install(*product).has_value();
  if (!setup_installed && !unfinished && !load_installed(paths.data_dir).contains(std::string(product->id))) {
    return fail(InstallerError::not_installed);
  }
  auto bundle = bundle_dir(*product);
  if (!bundle) return fail(bundle.error());
  const fs::path vst3 = bundle->parent_path();
  if (vst3.empty() || vst3 == *bundle) return fail(InstallerError::storage_error);

  if (!setup_installed && probe_writable(vst3)) {
    if (auto ok = uninstall_files(product->id); !ok) return ok;
  } else {
    if (!platform::create_private_folders(paths.data_dir)) return fail(InstallerError::storage_error);
    auto hex = random_hex();
    if (!hex) return fail(hex.error());
    const fs::path result = paths.data_dir / ("helper-" + *hex + ".result");
    const auto result_text = platform::path_text(result);
    if (!result_text || !count_scalars(*result_text)) return fail(InstallerError::invalid_input);
    if (auto ok = run_helper({"uninstall", std::string(product->id), *result_text}, result); !ok) return ok;
  }

  // Something still standing at the bundle's path (such as a link put in its place) means the
  // product is not gone, whatever the removal reported.
  if (platform::metadata_no_follow(*bundle)) return fail(InstallerError::in_use);
  if (unfinished) (void)settle_placement_if_idle(paths.data_dir);  // nothing left to settle: it goes
  return record_removal(paths.data_dir, std::string(product->id));
}

Status open_folder(std::string_view product_id) {
  const KnownProduct* product = find_product(product_id);
  if (!product) return fail(InstallerError::unknown_product);
  auto bundle = bundle_dir(*product);
  if (!bundle) return fail(bundle.error());
  fs::path target = *bundle;
  if (!platform::metadata_follow(*bundle)) {
    target = bundle->parent_path();
    if (target.empty() || target == *bundle) return fail(InstallerError::storage_error);
  }
  return platform::show_in_file_manager(target) ? Status{} : fail(InstallerError::storage_error);
}

}  // namespace orvane::installer
