// An engine whose tasks never run, and a recorded bundle in the test roots' plug-in folder.
#pragma once
#include <gtest/gtest.h>

#include "installer/installed.h"
#include "installer/tasks.h"
#include "installer/uninstall.h"
#include "platform/file_manager.h"
#include "platform/process.h"
#include "support/test_roots.h"

namespace orvane::installer {

namespace fs = std::filesystem;

// Verification accepts any text, and the worker returns without reporting, so a started task stays
// active until the test finishes it. That is how the tests get a busy engine.
inline EngineDeps idle_deps() {
  EngineDeps deps;
  deps.verify_manifest = [](std::string_view) -> Result<Manifest> {
    Manifest m;
    m.product = "brivel";
    m.version = "1.2.0";
    m.format = "vst3";
    m.package.size = 1;
    return m;
  };
  deps.installed_products = [](const StoragePaths&) { return std::vector<InstalledProduct>{}; };
  deps.check_url = [](std::string_view) -> Status { return {}; };
  deps.worker = [](WorkerJob) {};
  deps.spawn = [](std::function<void()> body) {
    body();
    return true;
  };
  return deps;
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    paths = storage_paths(roots.root() / "home");
    bundle = roots.vst3_dir() / "Brivel.vst3";
  }
  // The hooks may capture the fixture or a test's local variables, so they must not outlive the
  // test.
  void TearDown() override {
    platform::set_elevator_for_test({});
    platform::set_file_manager_for_test({});
  }
  // Puts both halves in place: the bundle on disk and its record. A failed assertion here leaves
  // only this helper, not the calling test.
  void install_recorded() {
    test::write_file(bundle / "Contents" / "x86_64-win" / "Brivel.vst3", "binary");
    ASSERT_TRUE(record_install(paths.data_dir, "brivel", {"1.2.0", 7}));
  }
  int elevations = 0;
  // Replaces the elevation prompt with a fixed answer and counts how often it is asked.
  void count_elevations(platform::ExitCode answer) {
    platform::set_elevator_for_test([this, answer](const fs::path&, const std::vector<std::string>&) {
      ++elevations;
      return answer;
    });
  }

  test::TestRoots roots;
  StoragePaths paths;
  fs::path bundle;
  Engine engine{idle_deps()};
};

}  // namespace orvane::installer
