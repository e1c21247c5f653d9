#pragma once
// A setup-program package for tests: the bytes of a program (normally the test setup program,
// support/setup_fixture.h) and a manifest of format "installer" that lists the files it places.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/bundle_package.h"

namespace orvane::test {

// The manifest lists setup_bundle_files(); package size and SHA-256 are those of `bytes`.
BundlePackage make_setup_package(std::string_view bytes, const std::string& version = "1.0.0");

// The Uninstall key of the product, as a sub-key below HKLM.
std::u16string uninstall_key();

}  // namespace orvane::test
