// Whole tasks through a real engine and the real worker: the HTTPS test server, the real
// downloader, hashing, installation into test roots and, where the plug-in folder needs it, the
// real executable in its elevated helper mode.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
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
void PrintTo(TaskStatus status, std::ostream* os) { *os << status_text(status); }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Incompressible bytes, so a stored package is as large as its files.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Path -> SHA-256 of each file, so a failed comparison prints short lines.
std::map<std::string, std::string> digests(const test::BundleFiles& files) {
  std::map<std::string, std::string> out;
  for (const auto& [path, content] : files) out[path] = test::sha256_hex(content);
  return out;
}

std::string describe(const Task& t) {
  return std::string(status_text(t.status)) + (t.error ? " " + std::string(t.error->text()) : std::string());
}

// Regains root's rights for the life of the scope when the process dropped them (AsNobody).
class RootAgain {
 public:
  RootAgain() : uid_(::geteuid()), gid_(::getegid()) {
    if (uid_ != 0 && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
  }
  ~RootAgain() {
    if (uid_ != 0 && (::setegid(gid_) != 0 || ::seteuid(uid_) != 0)) std::abort();
  }

 private:
  uid_t uid_;
  gid_t gid_;
};

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() : engine(make_deps()) {}

  void SetUp() override {
    DownloadOptions options;
    options.extra_ca_file = test::test_ca_file();
    set_default_download_options_for_test(options);
    paths = storage_paths(base.path());
    files = {{"Contents/x86_64-win/Brivel.vst3", noise(600'000, 1)}, {"Contents/Resources/moduleinfo.json", "{}"}};
    package = test::make_bundle_package(files, "1.0.0", test::kZipStored);
    served = as_text(package.bytes);
  }

  void TearDown() override {
    // Workers use this fixture until they end.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return live == 0; })) << "a worker never ended";
    lock.unlock();
    set_before_installing_for_test({});
    platform::set_clock_for_test({});
    platform::set_elevator_for_test({});
    platform::set_own_executable_for_test(std::nullopt);
    set_default_download_options_for_test(std::nullopt);
  }

  EngineDeps make_deps() {
    auto deps = default_engine_deps();
    deps.verify_manifest = [this](std::string_view text) {
      std::vector<ManifestKey> keys{signer.keys().begin(), signer.keys().end()};
      const auto builtin = builtin_manifest_keys();
      keys.insert(keys.end(), builtin.begin(), builtin.end());
      return verify_manifest(text, keys, "windows");
    };
    // The real worker, observed: the test learns when each one has ended.
    deps.worker = [this](WorkerJob job) {
      const std::string id = job.task_id;
      task_worker(std::move(job));
      std::lock_guard lock(mutex);
      ended.insert(id);
      changed.notify_all();
    };
    deps.spawn = [this, spawn = deps.spawn](std::function<void()> body) {
      {
        std::lock_guard lock(mutex);
        ++live;
      }
      const bool started = spawn([this, body = std::move(body)] {
        body();
        std::lock_guard lock(mutex);
        --live;
        changed.notify_all();
      });
      if (!started) {
        std::lock_guard lock(mutex);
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
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, limit, [&] { return ended.contains(id); })) << id << " never ended";
    lock.unlock();
    return find(id).value_or(Task{});
  }

  bool worker_ended_within(const std::string& id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return ended.contains(id); });
  }

  // Polls the record until `ready` holds; the last record seen otherwise.
  Task poll(const std::string& id, const std::function<bool(const Task&)>& ready, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    Task seen;
    while (std::chrono::steady_clock::now() < until) {
      if (auto t = find(id)) {
        seen = *t;
        if (ready(seen)) return seen;
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << id << " never reached the awaited state; last " << describe(seen);
    return seen;
  }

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
  Engine engine;
};

TEST_F(WorkerTest, FreshDownloadPlacesAndRecordsTheBundle) {
  platform::set_clock_for_test([] { return std::uint64_t{1'700'000'123}; });
  auto task = start();
  ASSERT_TRUE(task) << task.error().text();
  const auto done = finished(task->id);
  ASSERT_EQ(done.status, TaskStatus::completed) << describe(done);
  EXPECT_FALSE(done.error);
  EXPECT_EQ(done.received_bytes, package.bytes.size());
  EXPECT_EQ(done.total_bytes, package.bytes.size());
  EXPECT_EQ(done.speed_bytes_per_sec, 0u);
  EXPECT_EQ(done.install_progress, 1.0f);
  EXPECT_TRUE(done.finished_at);
  EXPECT_EQ(digests(test::read_bundle(bundle())), digests(files));
  EXPECT_EQ(recorded_version(), "1.0.0");
  EXPECT_EQ(load_installed(paths.data_dir)["brivel"].installed_at, 1'700'000'123u);
  // The installed package is not kept, and nothing of the download is left.
  EXPECT_FALSE(fs::exists(package_file()));
  EXPECT_FALSE(fs::exists(part_file()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("range"));
}

TEST_F(WorkerTest, InterruptedBodyFailsAndTheNextTaskResumesIt) {
  constexpr std::size_t kCut = 200'000;
  server.set_handler([&](const test::Request& r) {
    auto response = test::serve_package(r, served);
    if (server.requests().size() == 1) response.cut_after = kCut;
    return response;
  });
  auto first = start();
  ASSERT_TRUE(first);
  const auto broken = finished(first->id);
  EXPECT_EQ(broken.status, TaskStatus::failed);
  EXPECT_EQ(broken.error, InstallerError::network) << describe(broken);
  std::error_code ec;
  const auto kept = fs::file_size(part_file(), ec);
  ASSERT_FALSE(ec) << "the part file must stay for the next task";
  ASSERT_GT(kept, 0u);
  ASSERT_LE(kept, kCut);

  auto second = start();
  ASSERT_TRUE(second) << second.error().text();
  const auto done = finished(second->id);
  ASSERT_EQ(done.status, TaskStatus::completed) << describe(done);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(digests(test::read_bundle(bundle())), digests(files));
}

// The digest taken while downloading covers every byte of the part file: the ones that arrive and
// the ones a resumed download found on disk.
TEST_F(WorkerTest, DownloadedBytesThatDifferFromTheManifestFailBeforeInstalling) {
  struct Case {
    const char* name;
    std::size_t kept;      // bytes of the part file before the task (resumed from there)
    std::size_t damaged;   // the byte that differs from the package
    bool on_the_wire;      // the server sends it (else it is in the kept part)
  } cases[] = {
      {"fresh download, one byte wrong on the wire", 0, 300'000, true},
      {"resumed, one byte wrong on the wire", 100'000, 300'000, true},
      {"resumed, one byte wrong in the kept part", 100'000, 50'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(paths.downloads_dir);
    server.clear_requests();
    std::string sent = served;
    if (c.on_the_wire) sent[c.damaged] ^= 0x20;
    std::string kept = served.substr(0, c.kept);
    if (!c.on_the_wire) kept[c.damaged] ^= 0x20;
    if (c.kept > 0) test::write_file(part_file(), kept);
    server.set_handler([&](const test::Request& r) { return test::serve_package(r, sent); });

    auto task = start();
    ASSERT_TRUE(task);
    const auto done = finished(task->id);
    EXPECT_EQ(done.status, TaskStatus::failed);
    EXPECT_EQ(done.error, InstallerError::hash_mismatch) << describe(done);
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_FALSE(fs::exists(package_file()));
    EXPECT_FALSE(fs::exists(bundle()));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("range").has_value(), c.kept > 0);
  }
}

TEST_F(WorkerTest, FailedRecordOfAFreshInstallTakesTheBundleAway) {
  // Something that is no file stands where the installed-products file is written.
  fs::create_directories(paths.data_dir / "installed.json" / "x");
  auto task = start();
  ASSERT_TRUE(task);
  const auto done = finished(task->id);
  EXPECT_EQ(done.status, TaskStatus::failed);
  EXPECT_EQ(done.error, InstallerError::storage_error) << describe(done);
  // Without its record the bundle would be nobody's: the plug-in folder is as before the task.
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_TRUE(fs::is_empty(roots.vst3_dir()));
  EXPECT_TRUE(fs::exists(package_file())) << "the package stays for the next try";
}

// A finished package file found before the task starts.
struct FoundPackage {
  const char* what;
  enum { exact, one_byte_off, shorter } content;
  std::size_t requests;  // made by this task
  std::optional<InstallerError::Code> error;
};

void PrintTo(const FoundPackage& c, std::ostream* os) { *os << c.what; }

class FoundPackageTest : public WorkerTest, public ::testing::WithParamInterface<FoundPackage> {};

TEST_P(FoundPackageTest, IsReusedOnlyWhenSizeAndHashMatch) {
  const auto& c = GetParam();
  std::string content = served;
  if (c.content == FoundPackage::one_byte_off) content[content.size() / 2] ^= 0x01;
  if (c.content == FoundPackage::shorter) content.resize(content.size() - 1);
  test::write_file(package_file(), content);

  std::optional<Task> before_installing;
  set_before_installing_for_test([&](const std::string& id) { before_installing = find(id); });
  auto task = start();
  ASSERT_TRUE(task);
  const auto done = finished(task->id);
  EXPECT_EQ(server.requests().size(), c.requests);
  if (c.error) {
    EXPECT_EQ(done.status, TaskStatus::failed);
    EXPECT_EQ(done.error, *c.error) << describe(done);
    EXPECT_FALSE(fs::exists(package_file())) << "a package that failed its hash must go";
    EXPECT_FALSE(before_installing);
    EXPECT_FALSE(fs::exists(bundle()));
    // The next task downloads the package afresh.
    auto again = start();
    ASSERT_TRUE(again);
    EXPECT_EQ(finished(again->id).status, TaskStatus::completed);
    EXPECT_EQ(server.requests().size(), 1u);
  } else {
    ASSERT_EQ(done.status, TaskStatus::completed) << describe(done);
    ASSERT_TRUE(before_installing);
    EXPECT_EQ(before_installing->status, TaskStatus::verifying);
    EXPECT_EQ(before_installing->received_bytes, before_installing->total_bytes);
    EXPECT_EQ(before_installing->speed_bytes_per_sec, 0u);
  }
  EXPECT_EQ(digests(test::read_bundle(bundle())), digests(files));
}

INSTANTIATE_TEST_SUITE_P(
    Worker, FoundPackageTest,
    ::testing::Values(FoundPackage{"right size and hash", FoundPackage::exact, 0, std::nullopt},
                      FoundPackage{"right size, wrong hash", FoundPackage::one_byte_off, 0, InstallerError::hash_mismatch},
                      FoundPackage{"another size", FoundPackage::shorter, 1, std::nullopt}),
    [](const auto& info) { return std::to_string(info.index); });

// Cancelling while the download runs: the record turns "cancelled" at once, the worker stops
// without waiting for the server, and the part file goes.
struct DownloadCancel {
  const char* what;
  std::size_t part_bytes;  // already on disk before the task
  std::chrono::milliseconds head_delay;
  std::chrono::milliseconds chunk_delay;
};

void PrintTo(const DownloadCancel& c, std::ostream* os) { *os << c.what; }

class DownloadCancelTest : public WorkerTest, public ::testing::WithParamInterface<DownloadCancel> {};

TEST_P(DownloadCancelTest, StopsPromptlyAndDropsThePartFile) {
  const auto& c = GetParam();
  if (c.part_bytes > 0) test::write_file(part_file(), served.substr(0, c.part_bytes));
  server.set_handler([&](const test::Request& r) {
    auto response = test::serve_package(r, served);
    response.head_delay = c.head_delay;
    response.chunk = 16'384;
    response.delay = c.chunk_delay;
    return response;
  });
  auto task = start();
  ASSERT_TRUE(task);
  const auto downloading = poll(task->id, [&](const Task& t) {
    return t.status == TaskStatus::downloading && server.requests().size() == 1 &&
           (c.head_delay > 0ms || t.received_bytes > 0);
  });
  ASSERT_EQ(downloading.status, TaskStatus::downloading);
  const auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), InstallerError::busy);

  ASSERT_TRUE(engine.cancel(task->id));
  const auto cancelled = find(task->id).value();
  EXPECT_EQ(cancelled.status, TaskStatus::cancelled);
  EXPECT_EQ(cancelled.speed_bytes_per_sec, 0u);
  EXPECT_TRUE(cancelled.finished_at);
  EXPECT_GE(cancelled.received_bytes, downloading.received_bytes);

  EXPECT_TRUE(worker_ended_within(task->id, 3s)) << "the download must not wait for the server after a cancel";
  const auto after = finished(task->id);
  EXPECT_EQ(after.status, TaskStatus::cancelled);
  EXPECT_FALSE(after.error);
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_FALSE(fs::exists(package_file()));
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_FALSE(recorded_version());
}

INSTANTIATE_TEST_SUITE_P(Worker, DownloadCancelTest,
                         ::testing::Values(DownloadCancel{"server holds the head of a resumed request", 100'000, 30s, 0ms},
                                           DownloadCancel{"body streaming slowly", 0, 0ms, 100ms}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(WorkerTest, CancelWhileVerifyingStopsHashingAndKeepsThePackage) {
  // A large sparse package file takes long enough to hash for the cancel to land inside it.
  auto manifest = package.manifest;
  manifest.package = {std::string(64, 'c'), 268'435'456};
  const fs::path big = paths.downloads_dir / (manifest.package.sha256 + ".orvanepkg");
  fs::create_directories(paths.downloads_dir);
  test::write_file(big, "");
  fs::resize_file(big, manifest.package.size);

  auto task = start(manifest);
  ASSERT_TRUE(task);
  ASSERT_EQ(poll(task->id, [](const Task& t) { return t.status != TaskStatus::queued; }).status,
            TaskStatus::verifying);
  ASSERT_TRUE(engine.cancel(task->id));
  EXPECT_EQ(find(task->id)->status, TaskStatus::cancelled);
  const auto after = finished(task->id);
  EXPECT_EQ(after.status, TaskStatus::cancelled);
  EXPECT_FALSE(after.error);
  // Had the hash run to its end, the mismatch would have deleted the file.
  EXPECT_TRUE(fs::exists(big));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WorkerTest, CancelAfterTheHashMatchedLeavesThePluginAndAReusablePackage) {
  // An older bundle, installed and recorded.
  const test::BundleFiles old_files{{"Contents/x86_64-win/Brivel.vst3", "old"}};
  test::write_file(bundle() / "Contents/x86_64-win/Brivel.vst3", "old");
  ASSERT_TRUE(record_install(paths.data_dir, "brivel", Record{"0.9.0", 1}));

  // The cancel lands after the worker's last look at its flag: only the move to "installing" can stop it.
  std::atomic<int> calls{0};
  Status cancel_answer = fail(InstallerError::storage_error);
  set_before_installing_for_test([&](const std::string& id) {
    if (calls++ == 0) cancel_answer = engine.cancel(id);
  });
  auto task = start();
  ASSERT_TRUE(task);
  const auto after = finished(task->id);
  EXPECT_TRUE(cancel_answer) << "a verifying task can be cancelled";
  EXPECT_EQ(after.status, TaskStatus::cancelled) << describe(after);
  EXPECT_EQ(digests(test::read_bundle(bundle())), digests(old_files));
  EXPECT_EQ(std::distance(fs::directory_iterator(roots.vst3_dir()), fs::directory_iterator()), 1)
      << "no staging folder may be left beside the bundle";
  EXPECT_EQ(recorded_version(), "0.9.0");
  ASSERT_TRUE(fs::exists(package_file()));

  // The next task reuses the package without a request.
  auto again = start();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(finished(again->id).status, TaskStatus::completed);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(digests(test::read_bundle(bundle())), digests(files));
  EXPECT_EQ(recorded_version(), "1.0.0");
}

TEST_F(WorkerTest, NewTaskWaitsUntilTheCancelledWorkerOfTheSamePackageStopped) {
  std::atomic<int> calls{0};
  std::optional<Result<Task>> second;
  std::optional<Task> second_while_first_runs;
  set_before_installing_for_test([&](const std::string& id) {
    if (calls++ != 0) return;
    // The first worker is still inside the package's files when the user cancels and starts again.
    EXPECT_TRUE(engine.cancel(id));
    second = start();
    if (!*second) return;
    std::this_thread::sleep_for(400ms);
    second_while_first_runs = find((*second)->id);
  });
  auto first = start();
  ASSERT_TRUE(first);
  EXPECT_EQ(finished(first->id).status, TaskStatus::cancelled);
  ASSERT_TRUE(second && *second) << "a start after a cancel is accepted";
  ASSERT_TRUE(second_while_first_runs);
  EXPECT_EQ(second_while_first_runs->status, TaskStatus::queued) << "the new worker must wait for the old one";
  const auto done = finished((*second)->id);
  EXPECT_EQ(done.status, TaskStatus::completed) << describe(done);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(digests(test::read_bundle(bundle())), digests(files));
}

TEST(SpeedMeterTest, SamplesEveryFourTenthsAndSmooths) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Report {
    int at_ms;
    std::uint64_t received;
    std::uint64_t speed;
  };
  struct Case {
    const char* what;
    std::vector<Report> reports;
  };
  const std::vector<Case> cases = {
      {"no speed before 0.4 s", {{100, 5'000, 0}, {399, 9'000, 0}}},
      {"first sample at exactly 0.4 s", {{400, 4'001, 10'002}}},
      {"0.4 of the new sample and 0.6 of the old speed", {{500, 1'001, 2'002}, {1'000, 3'001, 2'801}}},
      {"reports closer than 0.4 s keep the speed, the next sample spans them",
       {{500, 1'001, 2'002}, {700, 50'000, 2'002}, {900, 51'001, 51'201}}},
      {"resumed bytes count in the first sample only", {{500, 1'000'001, 2'000'002}, {1'000, 1'001'001, 1'200'801}}},
      {"truncated toward zero", {{2'000, 1'003, 501}}},
      {"a count below the last one is a zero sample", {{500, 1'001, 2'002}, {1'000, 0, 1'201}}},
      {"a zero speed is replaced, not blended", {{500, 0, 0}, {1'000, 1'001, 2'002}}},
      {"beyond the range gives the largest value", {{400, kMax, kMax}}},
  };
  for (const auto& c : cases) {
    const SpeedMeter::Clock::time_point t0{};
    SpeedMeter meter(t0);
    for (const auto& r : c.reports) {
      EXPECT_EQ(meter.report(r.received, t0 + std::chrono::milliseconds(r.at_ms)), r.speed)
          << c.what << " at " << r.at_ms << " ms";
    }
  }
}

// Through the real executable in helper mode. The helper trusts only the built-in key table.
class HelperBranchTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
#ifndef ORVANE_HUB_EXE
    GTEST_SKIP() << "the helper executable is not part of this build";
#else
    if (!dev.matches_builtin_key()) GTEST_SKIP() << "this build trusts another manifest key";
    platform::set_own_executable_for_test(fs::path(ORVANE_HUB_EXE));
#endif
    test::set_env("ORVANE_TEST_ROOT", platform::path_text_lossy(roots.root()));
  }
  void TearDown() override {
    test::unset_env("ORVANE_TEST_ROOT");
    WorkerTest::TearDown();
  }

  // The helper with rights regained for it, as the elevation prompt would give them.
  platform::ExitCode run_elevated(const fs::path& program, const std::vector<std::string>& args) {
    RootAgain root;
    return platform::run_and_wait(program, args);
  }

  test::DevelopmentSigner dev;
};

struct Elevation {
  const char* what;
  enum { granted, declined, not_started } answer;
  std::optional<InstallerError::Code> error;
};

void PrintTo(const Elevation& c, std::ostream* os) { *os << c.what; }

class NotWritableFolderTest : public HelperBranchTest, public ::testing::WithParamInterface<Elevation> {};

TEST_P(NotWritableFolderTest, GoesThroughTheHelper) {
  const auto& c = GetParam();
  // The user may write the data folder but not the plug-in folder.
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root to stand in for a user without rights";
  fs::create_directories(paths.downloads_dir);
  for (const auto& dir : {base.path(), base.path() / "Orvane Audio Labs", paths.data_dir, paths.downloads_dir}) {
    ASSERT_EQ(::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  fs::create_directories(roots.vst3_dir());
  test::write_file(package_file(), served);  // reused, so the user's side needs no network

  std::optional<Task> during;
  Status cancel_during;
  std::vector<std::string> helper_args;
  platform::set_elevator_for_test([&](const fs::path& program, const std::vector<std::string>& args) -> platform::ExitCode {
    during = engine.tasks().front();
    cancel_during = engine.cancel(during->id);
    helper_args = args;
    switch (c.answer) {
      case Elevation::granted: return run_elevated(program, args);
      case Elevation::declined: return std::unexpected(platform::SpawnError::declined);
      case Elevation::not_started: return std::unexpected(platform::SpawnError::failed);
    }
    return 1;
  });

  Task done;
  {
    test::AsNobody user;
    auto task = start(package.manifest, dev.sign(package.manifest));
    ASSERT_TRUE(task) << task.error().text();
    done = finished(task->id);
  }

  ASSERT_TRUE(during) << "the helper was never asked for";
  EXPECT_EQ(during->status, TaskStatus::installing);
  EXPECT_EQ(during->install_progress, 0.2f);
  ASSERT_FALSE(cancel_during);
  EXPECT_EQ(cancel_during.error(), InstallerError::busy) << "no cancel once installing";
  ASSERT_EQ(helper_args.size(), 6u);
  EXPECT_EQ(helper_args[0], "--orvane-helper");
  EXPECT_EQ(helper_args[1], "install");
  EXPECT_EQ(helper_args[2], package_file().string());
  EXPECT_EQ(fs::path(helper_args[3]).parent_path(), paths.data_dir);
  EXPECT_EQ(fs::path(helper_args[4]).parent_path(), paths.data_dir);
  EXPECT_EQ(helper_args[5], "0");
  EXPECT_TRUE(exchange_files().empty()) << "the manifest and result files must go";

  if (c.error) {
    EXPECT_EQ(done.status, TaskStatus::failed);
    EXPECT_EQ(done.error, *c.error) << describe(done);
    EXPECT_EQ(done.install_progress, 0.2f);
    EXPECT_TRUE(fs::exists(package_file())) << "the package stays for another try";
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_FALSE(recorded_version());
  } else {
    ASSERT_EQ(done.status, TaskStatus::completed) << describe(done);
    EXPECT_EQ(digests(test::read_bundle(bundle())), digests(files));
    EXPECT_EQ(recorded_version(), "1.0.0");
    EXPECT_FALSE(fs::exists(package_file()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Worker, NotWritableFolderTest,
    ::testing::Values(Elevation{"granted", Elevation::granted, std::nullopt},
                      Elevation{"declined", Elevation::declined, InstallerError::permission_denied},
                      Elevation{"helper not started", Elevation::not_started, InstallerError::storage_error}),
    [](const auto& info) { return std::to_string(info.index); });

// A setup-program package through the real helper, which runs the test setup program.
TEST_F(HelperBranchTest, SetupProgramRunsInTheHelperAndIsKnownByItsEntry) {
#ifndef ORVANE_SETUP_FIXTURE
  GTEST_SKIP() << "the test setup program is not part of this build";
#else
  const auto setup = test::make_setup_package(test::read_file(ORVANE_SETUP_FIXTURE), "1.0.0");
  const fs::path setup_package_file = paths.downloads_dir / (setup.manifest.package.sha256 + ".orvanepkg");
  served = as_text(setup.bytes);
  std::vector<std::optional<Task>> during;
  std::vector<std::vector<std::string>> helper_runs;
  platform::set_elevator_for_test([&](const fs::path& program, const std::vector<std::string>& args) {
    const auto tasks = engine.tasks();
    during.push_back(tasks.empty() ? std::nullopt : std::optional<Task>(tasks.front()));
    helper_runs.push_back(args);
    return run_elevated(program, args);
  });

  struct Case {
    const char* what;
    const char* setup_env;
    TaskStatus status;
    std::optional<InstallerError::Code> error;
  };
  const Case cases[] = {
      {"cancelled in its own window", "exit=5", TaskStatus::cancelled, std::nullopt},
      {"places files other than the manifest's", "files=wrong", TaskStatus::failed, InstallerError::setup_mismatch},
      {"installs", "", TaskStatus::completed, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::set_env("ORVANE_FIXTURE_SETUP", c.setup_env);
    during.clear();
    auto task = start(setup.manifest, dev.sign(setup.manifest));
    ASSERT_TRUE(task) << task.error().text();
    EXPECT_TRUE(task->installer_window);
    const auto done = finished(task->id);
    test::unset_env("ORVANE_FIXTURE_SETUP");
    EXPECT_EQ(done.status, c.status) << describe(done);
    EXPECT_EQ(done.error, c.error) << describe(done);
    ASSERT_EQ(during.size(), 1u);
    ASSERT_TRUE(during[0]);
    EXPECT_EQ(during[0]->status, TaskStatus::installing);
    EXPECT_TRUE(during[0]->installer_window);
    EXPECT_EQ(during[0]->install_progress, 0.2f);
    EXPECT_TRUE(exchange_files().empty());
    EXPECT_EQ(fs::exists(setup_package_file), c.status != TaskStatus::completed) << "kept for another try";
  }
  EXPECT_FALSE(fs::exists(paths.data_dir / "installed.json")) << "a setup program's install is never recorded";

  // Listed from its Uninstall entry: version, noon UTC of InstallDate 20240229, program file.
  const auto list = installed_products(paths);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].version, "1.0.0");
  EXPECT_EQ(list[0].installed_at, 1'709'208'000u);
  const fs::path location = roots.root() / "drives" / "c" / "Program Files" / "Brivel";
  EXPECT_EQ(list[0].locations, (std::vector<std::string>{bundle().string(), (location / "Brivel.exe").string()}));

  // Removed through the helper, which runs the uninstaller, even though the folder is writable.
  helper_runs.clear();
  const auto removed = engine.uninstall(paths, "brivel");
  ASSERT_TRUE(removed) << removed.error().text();
  ASSERT_EQ(helper_runs.size(), 1u);
  ASSERT_EQ(helper_runs[0].size(), 4u);
  EXPECT_EQ(helper_runs[0][1], "uninstall");
  EXPECT_EQ(helper_runs[0][2], "brivel");
  EXPECT_EQ(fs::path(helper_runs[0][3]).parent_path(), paths.data_dir) << "the result file's path";
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_FALSE(fs::exists(location));
  EXPECT_TRUE(installed_products(paths).empty());
  EXPECT_FALSE(fs::exists(paths.data_dir / "installed.json")) << "nothing to forget, nothing written";
  EXPECT_TRUE(exchange_files().empty());
#endif
}

}  // namespace
}  // namespace orvane::installer
