/*
 * Packages a program's bytes as they are, without a ZIP, beside a manifest of the files it will
 * place.
 */
#include "support/setup_package.h"

#include "support/setup_fixture.h"

namespace orvane::test {

BundlePackage make_setup_package(std::string_view bytes, const std::string& version) {
  BundleFiles files(setup_bundle_files().begin(), setup_bundle_files().end());
  // bundle_manifest sets the format to "vst3", so it is replaced afterwards; sealing then hashes
  // the program itself.
  BundlePackage package{bundle_manifest(files, version), {bytes.begin(), bytes.end()}};
  package.manifest.format = "installer";
  seal_package(package);
  return package;
}

std::u16string uninstall_key() {
  return u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6B1D0E52-7A94-4C3F-8E21-D5A0B7C9F314}_is1";
}

}  // namespace orvane::test
