#pragma once
// Finishing or undoing an installation that was cut off (killed, or its helper killed) between
// placing its bundle and recording it, from the intent it wrote down before placing. Every road
// that looks at the installation (the installed list and so every start, an installation, an
// uninstall) settles it first, so a product is never left placed but unknown.

#include <filesystem>
#include <mutex>
#include <optional>

#include "installer/catalog.h"

namespace orvane::installer {

// Held by an installation from before it writes its intent until it has settled or removed it,
// so that nothing else in this process takes the intent of a running installation for the
// remains of a dead one.
class PlacementClaim {
 public:
  static PlacementClaim wait();
  // Nothing while an installation holds the claim.
  static std::optional<PlacementClaim> try_now();

 private:
  explicit PlacementClaim(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

// How the remains of a bundle may be removed from a plug-in folder this process may not write.
enum class Removal {
  in_process_only,  // they stay, for a road that runs the elevated helper anyway
  helper_allowed,   // through the elevated helper
};

enum class Unfinished {
  none,          // nothing left to do
  stale_bundle,  // an unrecorded bundle folder that is not what was being placed stays, for lack of rights
};

// Settles the intent in `data_dir`, if any:
// - the bundle folder matches it exactly (every file's size and SHA-256, no other file): it is
//   recorded with the intent's version, unless the record already says so;
// - a real bundle folder that does not match, of a product without a record: the remains of the
//   engine's own placement, removed (moved aside under a discard name, then deleted);
// - a recorded bundle that does not match (a replacement cut off before its swap), no bundle
//   folder, something other than a real folder (never the engine's), a setup program's
//   installation, or an intent that does not read or names another bundle folder: nothing is
//   touched.
// The intent goes once settled; it stays when settling failed, for the next road.
Unfinished settle_placement(const PlacementClaim& claim, const std::filesystem::path& data_dir, Removal removal);
// The same unless an installation of this process is under way (then nothing), never elevated.
Unfinished settle_placement_if_idle(const std::filesystem::path& data_dir);

// Removes a bundle folder that has no record: in this process when `in_process`, else through
// the elevated helper (never for a product with a setup program's entry, whose uninstaller the
// helper would run). Failures leave it as it is.
void remove_unrecorded_bundle(const KnownProduct& product, const std::filesystem::path& bundle,
                              const std::filesystem::path& data_dir, bool in_process);

}  // namespace orvane::installer
