// Whole tasks through a real engine and the real worker: the HTTPS test server, the real
// downloader, hashing, installation into test roots and, where the plug-in folder needs it, the
// real executable in its elevated helper mode.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <ostream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "installer/download.h"
#include "installer/installed.h"
#include "installer/tasks.h"
#include "installer/worker.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/fs.h"
#include "support/env.h"
#include "support/bundle_package.h"
#include "support/development_signer.h"
#include "support/manifest_signer.h"
#include "support/setup_package.h"
#include "support/test_roots.h"
#include "support/tls_server.h"

namespace orvane::installer {

// Readable failure messages.
inline void PrintTo(TaskStatus status, std::ostream* os) { *os << status_text(status); }

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Incompressible bytes, so a stored package is as large as its files.
inline std::string noise(std::size_t size, std::uint32_t seed) {
  // The standard fixes the output of mt19937, so a given size and seed yield the same bytes on
  // every run; the cast keeps only the low eight bits of each draw.
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Path -> SHA-256 of each file, so a failed comparison prints short lines.
inline std::map<std::string, std::string> digests(const test::BundleFiles& files) {
  std::map<std::string, std::string> out;
  for (const auto& [path, content] : files) out[path] = test::sha256_hex(content);
  return out;
}

inline std::string describe(const Task& t) {
  return std::string(status_text(t.status)) + (t.error ? " " + std::string(t.error->text()) : std::string());
}

// Each test drives `engine`, whose workers run on other threads and report back through `ended`
// and `live`, both guarded by `mutex` and announced through `changed`.
class WorkerTest : public ::testing::Test {
 protected:
  // make_deps() runs before SetUp, so its lambdas capture only `this` and read the fixture's
  // members when they are called.
  WorkerTest() : engine(make_deps()) {}

  void SetUp() override {
    DownloadOptions options;
    options.extra_ca_file = test::test_ca_file();
    set_default_download_options_for_test(options);
    paths = storage_paths(base.path());
    // The binary must stay well above 300'000 bytes: tests cut the body at 200'000 and damage the
    // byte at 300'000.
    files = {{"Contents/x86_64-win/Brivel.vst3", noise(600'000, 1)}, {"Contents/Resources/moduleinfo.json", "{}"}};
    package = test::make_bundle_package(files, "1.0.0", test::kZipStored);
    // Kept apart from `package` because the server reads it at each request: a test can send other
    // bytes while the manifest stays the same.
    served = as_text(package.bytes);
  }

  void TearDown() override {
    // Workers use this fixture until they end.
    std::unique_lock lock(mutex);
    // Waits for `live`, not `ended`: a worker is in `ended` while its thread is still running code
    // that uses the fixture.
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return live == 0; })) << "a worker never ended";
    lock.unlock();
    // These settings live outside the fixture and would carry over into the next test. They are
    // reset only after the wait, since a running worker may still use them.
    set_before_installing_for_test({});
    platform::set_clock_for_test({});
    platform::set_elevator_for_test({});
    platform::set_own_executable_for_test(std::nullopt);
    set_default_download_options_for_test(std::nullopt);
  }

  EngineDeps make_deps() {
    auto deps = default_engine_deps();
    deps.verify_manifest = [this](std::string_view text) {
      // The fixture's own key is accepted beside the built-in ones, so manifests signed by
      // `signer` and by a signer holding a built-in key both pass.
      std::vector<ManifestKey> keys{signer.keys().begin(), signer.keys().end()};
      const auto builtin = builtin_manifest_keys();
      keys.insert(keys.end(), builtin.begin(), builtin.end());
      return verify_manifest(text, keys, "windows");
    };
    // The real worker, observed: the test learns when each one has ended.
    deps.worker = [this](WorkerJob job) {
      // Copied first, because the job is moved into the worker on the next line.
      const std::string id = job.task_id;
      task_worker(std::move(job));
      std::lock_guard lock(mutex);
      ended.insert(id);
      changed.notify_all();
    };
    // The capture takes the default spawn before the assignment replaces it; calling deps.spawn
    // from inside would recurse.
    deps.spawn = [this, spawn = deps.spawn](std::function<void()> body) {
      {
        std::lock_guard lock(mutex);
        // Counted before the thread exists; otherwise TearDown could see zero while a worker is
        // just starting.
        ++live;
      }
      const bool started = spawn([this, body = std::move(body)] {
        body();
        std::lock_guard lock(mutex);
        --live;
        // Notified under the lock, so TearDown cannot return and let `changed` be destroyed during
        // this call.
        changed.notify_all();
      });
      if (!started) {
        std::lock_guard lock(mutex);
        // The body will not run, so its decrement is made up for here.
        --live;
      }
      return started;
    };
    return deps;
  }

  Result<Task> start(const Manifest& manifest, const std::string& signed_text) {
    return engine.start(paths, {"brivel", "Brivel", manifest.version, server.url("/brivel.orvanepkg"), signed_text});
  }
  Result<Task> start(const Manifest& manifest) { return start(manifest, signer.sign(manifest)); }
  Result<Task> start() { return start(package.manifest); }

  std::optional<Task> find(const std::string& id) const {
    for (auto& t : engine.tasks()) {
      if (t.id == id) return t;
    }
    return std::nullopt;
  }

  // The task's record once its worker has ended.
  Task finished(const std::string& id, std::chrono::seconds limit = 60s) {
    // Ids stay in `ended`, so a worker that finished before this call is found at once. A timeout
    // records a failure and still returns the current record, or an empty Task if there is none.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, limit, [&] { return ended.contains(id); })) << id << " never ended";
    lock.unlock();
    return find(id).value_or(Task{});
  }

  // Unlike finished(), a timeout is only reported to the caller and does not fail the test.
  bool worker_ended_within(const std::string& id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return ended.contains(id); });
  }

  // Polls the record until `ready` holds; the last record seen otherwise.
  Task poll(const std::string& id, const std::function<bool(const Task&)>& ready, std::chrono::seconds limit = 30s) {
    // The steady clock keeps this limit independent of a clock set by set_clock_for_test.
    const auto until = std::chrono::steady_clock::now() + limit;
    Task seen;
    while (std::chrono::steady_clock::now() < until) {
      if (auto t = find(id)) {
        seen = *t;
        // A state that comes and goes between two looks is missed, so `ready` should test for
        // something that lasts.
        if (ready(seen)) return seen;
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << id << " never reached the awaited state; last " << describe(seen);
    return seen;
  }

  // Named by the package's hash, so a later task for the same manifest finds these bytes again. A
  // test using another manifest has to build its own path.
  fs::path part_file() const { return paths.downloads_dir / (package.manifest.package.sha256 + ".part"); }
  fs::path package_file() const { return paths.downloads_dir / (package.manifest.package.sha256 + ".orvanepkg"); }
  fs::path bundle() const { return roots.vst3_dir() / "Brivel.vst3"; }
  std::optional<std::string> recorded_version() const {
    const auto map = load_installed(paths.data_dir);
    const auto it = map.find("brivel");
    if (it == map.end()) return std::nullopt;
    return it->second.version;
  }
  std::vector<std::string> exchange_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a data folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(paths.data_dir, ec)) {
      if (e.path().filename().string().starts_with("helper-")) names.push_back(e.path().filename().string());
    }
    return names;
  }

  test::TestRoots roots;
  test::TempDir base;
  test::ManifestSigner signer{"test-key-1", 9};
  StoragePaths paths;
  test::BundleFiles files;
  test::BundlePackage package;
  std::string served;
  test::TlsServer server{[this](const test::Request& r) { return test::serve_package(r, served); }};

  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> ended;
  int live = 0;
  // Declared last, so it is built after the members its callbacks use and destroyed before them.
  Engine engine;
};

// Through the real executable in helper mode. The helper trusts only the built-in key table.
class HelperBranchTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
#ifndef ORVANE_HUB_EXE
    GTEST_SKIP() << "the helper executable is not part of this build";
#else
    // The helper is a separate process that the replaced verify_manifest does not reach, so its
    // manifests must be signed with a key from the built-in table. A skip here leaves SetUp early,
    // yet TearDown still runs.
    if (!dev.matches_builtin_key()) GTEST_SKIP() << "this build trusts another manifest key";
    platform::set_own_executable_for_test(fs::path(ORVANE_HUB_EXE));
#endif
    // Passed on through the environment, so that the helper process works in the same test root as
    // this one.
    test::set_env("ORVANE_TEST_ROOT", platform::path_text_lossy(roots.root()));
  }
  void TearDown() override {
    test::unset_env("ORVANE_TEST_ROOT");
    WorkerTest::TearDown();
  }

  // The helper as the elevation prompt would start it; this process already has the rights it needs.
  platform::ExitCode run_elevated(const fs::path& program, const std::vector<std::string>& args) {
    return platform::run_and_wait(program, args);
  }

  test::DevelopmentSigner dev;
};

}  // namespace orvane::installer
