/*
 * Reads the intent left in the data folder, compares the bundle folder with it, and then records
 * the bundle, removes it or leaves it alone. Control runs through settle_placement, which needs a
 * PlacementClaim, the lock on one process-wide mutex. The intent is deleted last, so a run cut off
 * midway is repeated by the next call.
 */
#include "installer/placement_recovery.h"

#include "installer/common.h"
#include "installer/helper.h"
#include "installer/installed.h"
#include "installer/intent.h"
#include "installer/place.h"
#include "platform/fs.h"

namespace orvane::installer {

namespace {

namespace fs = std::filesystem;

std::mutex g_placing;

// An error from folder_kind also counts as present, so a folder that cannot be examined keeps its
// intent.
bool present(const fs::path& path) { return folder_kind(path) != Result<FolderKind>(FolderKind::Missing); }

}  // namespace

PlacementClaim PlacementClaim::wait() { return PlacementClaim(std::unique_lock(g_placing)); }

// Must not be called by a thread that already holds a claim: try_lock on a std::mutex its own
// thread owns is undefined.
std::optional<PlacementClaim> PlacementClaim::try_now() {
  std::unique_lock lock(g_placing, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return PlacementClaim(std::move(lock));
}

// Reports no result, so the caller has to look at the folder again afterwards.
void remove_unrecorded_bundle(const KnownProduct& product, const fs::path& bundle, const fs::path& data_dir,
                              bool in_process) {
  if (in_process) {
    (void)remove_bundle_folder(bundle);
    return;
  }
  if (detect_setup_install(product)) return;
  const auto hex = random_hex();
  if (!hex) return;
  const fs::path result = data_dir / ("helper-" + *hex + ".result");
  const auto result_text = platform::path_text(result);
  if (!result_text) return;
  (void)run_helper({"uninstall", std::string(product.id), *result_text}, result);
}

Unfinished settle_placement(const PlacementClaim&, const fs::path& data_dir, Removal removal) {
  const auto intent = read_intent(data_dir);
  if (!intent) {
    // Missing, or nothing this engine wrote whole: nothing to act on.
    remove_intent(data_dir);
    return Unfinished::none;
  }
  const KnownProduct* product = find_product(intent->product);
  // An unknown product makes this an error, and the test below then stops before it dereferences
  // product.
  const auto bundle = product ? bundle_dir(*product) : Result<fs::path>(fail(InstallerError::unknown_product));
  // Only ever the product's own bundle folder, whatever path the record names.
  if (!bundle || platform::path_text_lossy(*bundle) != intent->bundle || detect_setup_install(*product)) {
    remove_intent(data_dir);
    return Unfinished::none;
  }
  const auto kind = folder_kind(*bundle);
  if (!kind) return Unfinished::none;  // cannot tell now; a later road tries again
  if (*kind != FolderKind::Directory) {
    remove_intent(data_dir);
    return Unfinished::none;
  }

  const std::string id(product->id);
  const auto installed = load_installed(data_dir);
  const auto record = installed.find(id);
  Manifest placed;
  placed.product = intent->product;
  placed.version = intent->version;
  placed.install.root = std::string(product->bundle);
  placed.files = intent->files;
  // With lenient false, one extra file is enough to fail the match.
  if (verify_folder(*bundle, placed, false)) {
    if (record == installed.end() || record->second.version != intent->version) {
      // Recording comes before removing the intent; if it fails, the intent stays for another try.
      if (!record_install(data_dir, id, Record{intent->version, unix_now()})) return Unfinished::none;
    }
    remove_intent(data_dir);
    return Unfinished::none;
  }
  // For example, record 1.0, intent 1.1 and a folder still holding 1.0: the folder stays, only the
  // intent goes.
  if (record != installed.end()) {
    remove_intent(data_dir);
    return Unfinished::none;
  }

  // Not what was being placed, and nobody's record: what is left of the engine's own placement.
  const fs::path vst3 = bundle->parent_path();
  const bool writable = probe_writable(vst3);
  if (!writable && removal == Removal::in_process_only) return Unfinished::stale_bundle;
  remove_unrecorded_bundle(*product, *bundle, data_dir, writable);
  if (present(*bundle)) return Unfinished::stale_bundle;
  remove_intent(data_dir);
  return Unfinished::none;
}

// When the claim is taken, none means only that nothing was examined.
Unfinished settle_placement_if_idle(const fs::path& data_dir) {
  const auto claim = PlacementClaim::try_now();
  if (!claim) return Unfinished::none;
  return settle_placement(*claim, data_dir, Removal::in_process_only);
}

}  // namespace orvane::installer
