#pragma once
// A real bundle package for tests and benchmarks: a ZIP of the given files under "Brivel.vst3/"
// and the manifest that names each file and the package's size and SHA-256.
//
//   auto pkg = test::make_bundle_package({{"Contents/a.bin", "abc"}}, "2.0.0");
//   install_package(pkg.bytes, pkg.manifest, false, {});

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/signed_manifest.h"
#include "support/zip_writer.h"

namespace orvane::test {

// Relative path inside the bundle folder -> content.
using BundleFiles = std::map<std::string, std::string>;

struct BundlePackage {
  installer::Manifest manifest;
  std::vector<std::uint8_t> bytes;
};

// A manifest for `files` (format "vst3", product "brivel") without package size or hash.
installer::Manifest bundle_manifest(const BundleFiles& files, const std::string& version = "1.0.0");

// `extra` entries are added to the archive after the listed files but not to the manifest.
BundlePackage make_bundle_package(const BundleFiles& files, const std::string& version = "1.0.0",
                                  std::uint16_t method = kZipDeflate, const std::vector<ZipEntry>& extra = {});

// Sets the manifest's package size and SHA-256 to those of `bytes`.
void seal_package(BundlePackage& package);

// Every file below `folder` (links and folders left out) as relative path -> content.
BundleFiles read_bundle(const std::filesystem::path& folder);

}  // namespace orvane::test
