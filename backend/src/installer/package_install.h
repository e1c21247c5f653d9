#pragma once
// Installing a package that is already in memory: a bundle archive is staged beside the
// product's bundle folder and swapped into place; a setup program goes to its own installer.

#include <cstdint>
#include <span>

#include "installer/archive.h"
#include "installer/error.h"
#include "installer/progress.h"
#include "installer/signed_manifest.h"

namespace orvane::installer {

// Bundle archive: nothing on disk changes before the package's size and SHA-256 match the
// manifest; progress gets the extraction's fractions (at most 0.9), then 1.0 once the bundle
// is in place. `replace` lets an existing bundle folder be replaced (the product has a record).
// On failure no staging folder is left behind.
// Setup program (format "installer"): after the same size and SHA-256 checks, written to a fresh
// "setup-<hex>" working folder in the setup root (earlier ones are removed first) and run there,
// waiting for it without a time limit; the working folder goes afterwards whatever happened, and
// the setup root too when nothing else is in it. No progress is reported.
Status install_package(std::span<const std::uint8_t> package, const Manifest& manifest, bool replace,
                       const InstallProgress& progress);
// The same for a package read with read_package, whose bytes were hashed from memory as they landed.
// `written` (when given) gets what a later verify_folder of the bundle may compare with; it points
// into `package`.
Status install_package(const PackageBytes& package, const Manifest& manifest, bool replace,
                       const InstallProgress& progress, WrittenContents* written = nullptr);

}  // namespace orvane::installer
