#pragma once
// Installing a package that is already in memory: a bundle archive is staged beside the
// product's bundle folder and swapped into place; a setup program goes to its own installer.

#include <cstdint>
#include <functional>
#include <span>

#include "installer/error.h"
#include "installer/progress.h"
#include "installer/signed_manifest.h"

namespace orvane::installer {

// Runs a setup-program package (format "installer"). The bytes are already checked against
// the manifest's size and SHA-256 when it is called.
using SetupPackageInstaller = std::function<Status(std::span<const std::uint8_t> package, const Manifest& manifest)>;

// Bundle archive: nothing on disk changes before the package's size and SHA-256 match the
// manifest; progress gets the extraction's fractions (at most 0.9), then 1.0 once the bundle
// is in place. `replace` lets an existing bundle folder be replaced (the product has a record).
// On failure no staging folder is left behind.
// Setup program: handed to `setup`; an empty `setup` answers setup_failed.
Status install_package(std::span<const std::uint8_t> package, const Manifest& manifest, bool replace,
                       const InstallProgress& progress, const SetupPackageInstaller& setup = {});

}  // namespace orvane::installer
