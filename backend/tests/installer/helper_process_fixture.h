// The real executable in its helper mode, with two signed bundle packages, a tampered one and a
// manifest signed by a stranger, all in a temporary data folder and the test roots.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/catalog.h"
#include "installer/helper.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/env.h"
#include "support/bundle_package.h"
#include "support/development_signer.h"
#include "support/manifest_signer.h"
#include "support/test_roots.h"

namespace orvane::installer {

namespace fs = std::filesystem;

// Names the state of the plug-in folder in test tables: empty, or holding the files of one of the
// two packages.
enum class Bundle { none, v1, v2 };

class HelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ORVANE_HUB_EXE
    // The skip returns from this SetUp only, so a derived fixture must check IsSkipped() before it
    // goes on.
    GTEST_SKIP() << "the executable is not part of this build";
#else
    exe = ORVANE_HUB_EXE;
    // The manifests below are signed with the development key. An executable that trusts another
    // key would refuse them all, and the tests would fail for no useful reason.
    if (!dev.matches_builtin_key()) GTEST_SKIP() << "this build trusts another manifest key";
#endif
    // Child processes inherit the variable, which is how the helper comes to work in the test
    // roots. It has to be set before the first run.
    test::set_env("ORVANE_TEST_ROOT", platform::path_text_lossy(roots.root()));
    write_package(pkg1, man1, v1);
    write_package(pkg2, man2, v2);
    auto bytes = std::string(v2.bytes.begin(), v2.bytes.end());
    // Flipping one bit in the middle keeps the length, so the package differs from its manifest in
    // content only.
    bytes[bytes.size() / 2] ^= 0x01;
    test::write_file(tampered, bytes);
    // The right key id, another key's signature.
    test::ManifestSigner stranger;
    test::write_file(untrusted, stranger.sign(v2.manifest));
  }
  void TearDown() override {
    // These three settings belong to the whole test process and would otherwise leak into the next
    // test.
    test::unset_env("ORVANE_TEST_ROOT");
    platform::set_elevator_for_test({});
    platform::set_own_executable_for_test(std::nullopt);
  }

  void write_package(const fs::path& package, const fs::path& manifest, const test::BundlePackage& p) {
    test::write_file(package, std::string(p.bytes.begin(), p.bytes.end()));
    test::write_file(manifest, dev.sign(p.manifest));
  }

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(kHelperSwitch));
    // -1 stands for a run without an exit code, and no test expects that value.
    return platform::run_and_wait(exe, args).value_or(-1);
  }

  // Maps each path to the digest of its content, so one comparison with expected() finds missing,
  // extra and changed files.
  std::map<std::string, std::string> installed() const {
    std::map<std::string, std::string> out;
    for (const auto& [path, content] : test::read_bundle(roots.vst3_dir() / "Brivel.vst3")) {
      out[path] = test::sha256_hex(content);
    }
    return out;
  }
  std::map<std::string, std::string> expected(Bundle b) const {
    std::map<std::string, std::string> out;
    if (b == Bundle::none) return out;
    // Bundle::none has already returned, so anything that is not v1 here is v2.
    for (const auto& [path, content] : b == Bundle::v1 ? files1 : files2) out[path] = test::sha256_hex(content);
    return out;
  }

  fs::path exe;
  test::TestRoots roots;
  // Must stay above the package, manifest and result paths: members are initialised in order of
  // declaration, and those paths are built from it. In the same way files1 and files2 come before
  // v1 and v2.
  test::TempDir data;
  test::DevelopmentSigner dev;
  test::BundleFiles files1{{"Contents/x86_64-win/Brivel.vst3", "one"}, {"Contents/Resources/a.txt", "a"}};
  test::BundleFiles files2{{"Contents/x86_64-win/Brivel.vst3", "two"}, {"Contents/Resources/b.txt", "b"}};
  test::BundlePackage v1 = test::make_bundle_package(files1, "1.0.0");
  test::BundlePackage v2 = test::make_bundle_package(files2, "2.0.0");
  fs::path pkg1 = data.path() / "one.orvanepkg";
  fs::path pkg2 = data.path() / "two.orvanepkg";
  fs::path tampered = data.path() / "tampered.orvanepkg";
  fs::path man1 = data.path() / "helper-1111111111111111.manifest";
  fs::path man2 = data.path() / "helper-2222222222222222.manifest";
  fs::path untrusted = data.path() / "helper-3333333333333333.manifest";
  fs::path result = data.path() / "helper-0123456789abcdef.result";
};

}  // namespace orvane::installer
