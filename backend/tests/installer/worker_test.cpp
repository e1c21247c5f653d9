// Whole tasks through a real engine and the real worker.
#include <gtest/gtest.h>

#include <fstream>

#include <limits>

#include "installer/placement_step.h"
#include "worker_fixture.h"

namespace orvane::installer {
namespace {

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
  std::optional<std::uint64_t> shown_when_resuming;
  server.set_handler([&](const test::Request& r) {
    auto response = test::serve_package(r, served);
    if (server.requests().size() == 1) response.cut_after = kCut;
    // The resumed task's record, as the page reads it while the request is on its way.
    if (server.requests().size() == 2) shown_when_resuming = engine.tasks().front().received_bytes;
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
  EXPECT_EQ(shown_when_resuming, kept) << "the kept bytes show before the transfer";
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

TEST_F(WorkerTest, APackageIsInstalledFromTheBytesItsHashWasTakenFrom) {
  // The file is overwritten after its hash matched: what gets installed is still the package that
  // matched, read once, never bytes that were not hashed.
  set_before_installing_for_test([&](const std::string&) {
    std::ofstream(package_file(), std::ios::binary | std::ios::in | std::ios::out).write("XXXX", 4);
  });
  for (const bool found_on_disk : {false, true}) {
    SCOPED_TRACE(found_on_disk ? "package found complete" : "package downloaded");
    if (found_on_disk) test::write_file(package_file(), served);
    auto task = start();
    ASSERT_TRUE(task);
    const auto done = finished(task->id);
    EXPECT_EQ(done.status, TaskStatus::completed) << describe(done);
    EXPECT_EQ(digests(test::read_bundle(bundle())), digests(files));
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// The archive is checked in memory while the package is hashed, yet the outcome keeps its order:
// a package that differs from the manifest fails its hash whatever its archive holds, before
// anything is made in the plug-in folder; one that matches reports its broken archive as before.
TEST_F(WorkerTest, ABrokenArchiveIsReportedOnlyAfterThePackageHashMatched) {
  // Same size as the good package, one file's bytes differ from what the manifest lists.
  test::BundleFiles altered = files;
  altered["Contents/x86_64-win/Brivel.vst3"][1234] ^= 0x01;
  test::BundlePackage other_bytes = test::make_bundle_package(altered, "1.0.0", test::kZipStored);
  other_bytes.manifest = package.manifest;  // the good package's size and hash
  test::BundlePackage bad_file = other_bytes;
  test::seal_package(bad_file);  // the hash matches, the listed file's does not
  test::ZipEntry extra;
  extra.name = "Brivel.vst3/Contents/extra.bin";
  extra.data = "x";
  test::BundlePackage extra_entry = test::make_bundle_package(files, "1.0.0", test::kZipStored, {extra});
  ASSERT_EQ(other_bytes.bytes.size(), package.bytes.size());

  struct Case {
    const char* what;
    const test::BundlePackage* sent;
    InstallerError::Code error;
  } cases[] = {
      {"package differs from the manifest, a listed file too", &other_bytes, InstallerError::hash_mismatch},
      {"package matches, a listed file differs", &bad_file, InstallerError::archive_rejected},
      {"package matches, an entry the manifest does not list", &extra_entry, InstallerError::archive_rejected},
  };
  for (const bool found_on_disk : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (found_on_disk ? ", package found complete" : ", package downloaded"));
      fs::remove_all(paths.downloads_dir);
      fs::remove_all(roots.vst3_dir());
      served = as_text(c.sent->bytes);
      const fs::path found = paths.downloads_dir / (c.sent->manifest.package.sha256 + ".orvanepkg");
      if (found_on_disk) test::write_file(found, served);
      std::vector<PlacementStep> steps;
      std::mutex steps_mutex;
      set_placement_step_hook_for_test([&](PlacementStep step) {
        std::lock_guard lock(steps_mutex);
        steps.push_back(step);
      });
      auto task = start(c.sent->manifest);
      ASSERT_TRUE(task);
      const auto done = finished(task->id);
      set_placement_step_hook_for_test({});
      EXPECT_EQ(done.status, TaskStatus::failed);
      EXPECT_EQ(done.error, c.error) << describe(done);
      if (c.error == InstallerError::hash_mismatch) {
        EXPECT_TRUE(steps.empty()) << "nothing is staged for a package that failed its hash";
      }
      // Either way no bundle and no staging folder remain, and the package is gone.
      EXPECT_FALSE(fs::exists(bundle()));
      EXPECT_TRUE(!fs::exists(roots.vst3_dir()) || fs::is_empty(roots.vst3_dir()));
      EXPECT_FALSE(fs::exists(found));
    }
  }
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
    // The helper starts the setup program with a clean environment: its settings go to the test root.
    roots.set_fixture_env("ORVANE_FIXTURE_SETUP", c.setup_env);
    during.clear();
    auto task = start(setup.manifest, dev.sign(setup.manifest));
    ASSERT_TRUE(task) << task.error().text();
    EXPECT_TRUE(task->installer_window);
    const auto done = finished(task->id);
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
