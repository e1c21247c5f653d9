/*
 * These tests drive the installer engine from start to a final state and check the task record it
 * keeps at each step. Harness replaces the engine's outside pieces with scripted ones and only
 * records worker jobs, so a started task stays queued until the test itself calls update,
 * set_installing, finish or cancel. One unfinished task blocks further starts, which is why loops
 * that start several tasks end each one first. Time comes from the fixture's clock, making task
 * ids and timestamps exact. The last two tests use real threads: one for competing starts, one for
 * a worker on the engine's default spawn.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "installer/tasks.h"
#include "platform/clock.h"
#include "support/manifest_signer.h"

namespace orvane::installer {
namespace {

// The format decides the installer_window flag of a started task: the default "vst3" leaves it
// false, "installer" sets it.
Manifest test_manifest(std::string version = "1.2.0", std::string format = "vst3") {
  auto m = test::sample_manifest(0);
  m.version = std::move(version);
  m.format = std::move(format);
  return m;
}

// An engine whose outside pieces are scripted by the test; workers are collected, not run.
struct Harness {
  // Holds either a manifest or an error, so a test can make verification fail by assigning
  // fail(...).
  Result<Manifest> manifest = test_manifest();
  std::vector<InstalledProduct> installed;
  Status url_ok{};
  bool spawn_ok = true;
  std::string seen_manifest_text;
  std::vector<WorkerJob> jobs;
  // Declared last, so the fields its callbacks read are built before it and destroyed after it.
  Engine engine;

  Harness() : engine(make_deps()) {}

  // The callbacks capture this and read the fields when called, so a test may change the script
  // between two starts. It also means a Harness must stay where it was built: a copy's engine
  // would still use the original's fields.
  EngineDeps make_deps() {
    EngineDeps deps;
    deps.verify_manifest = [this](std::string_view text) {
      seen_manifest_text = std::string(text);
      return manifest;
    };
    deps.installed_products = [this](const StoragePaths&) { return installed; };
    deps.check_url = [this](std::string_view) { return url_ok; };
    deps.worker = [this](WorkerJob job) { jobs.push_back(std::move(job)); };
    deps.spawn = [this](std::function<void()> body) {
      // Returning false without running the body imitates a thread that could not be created, so
      // no job is recorded.
      if (!spawn_ok) return false;
      body();  // runs the worker stand-in at once: it only records the job
      return true;
    };
    return deps;
  }

  Result<Task> start(StartRequest r = request()) { return engine.start(storage_paths("/tmp/none"), r); }

  // The space before and the newline after the manifest text are deliberate: they let a test see
  // that the engine trims it.
  static StartRequest request() { return {"brivel", "Brivel", "1.2.0", "https://example.test/p", " VP1.x.y.z\n"}; }
};

class EngineTest : public ::testing::Test {
 protected:
  // The lambda reads now at each call, so a test moves time forward simply by changing the field.
  void SetUp() override { platform::set_clock_for_test([this] { return now; }); }
  // The clock hook points into this fixture and has to be gone before the fixture is destroyed.
  void TearDown() override { platform::set_clock_for_test({}); }
  // In hex this is 6553f100, the middle part of the ids expected below.
  std::uint64_t now = 1'700'000'000;
};

// An id is "dl_", the start time in hex, "_" and a decimal sequence number. The job must carry the
// same id as the returned task and the trimmed manifest text.
TEST_F(EngineTest, FirstTaskIdAndRecord) {
  Harness h;
  auto task = h.start();
  ASSERT_TRUE(task) << task.error().text();
  EXPECT_EQ(task->id, "dl_6553f100_1");
  EXPECT_EQ(task->status, TaskStatus::queued);
  EXPECT_EQ(task->total_bytes, 4096u);
  EXPECT_EQ(task->started_at, now);
  EXPECT_FALSE(task->installer_window);
  EXPECT_EQ(h.seen_manifest_text, "VP1.x.y.z");  // trimmed before verification
  ASSERT_EQ(h.jobs.size(), 1u);
  EXPECT_EQ(h.jobs[0].task_id, task->id);
  EXPECT_EQ(h.jobs[0].manifest_text, "VP1.x.y.z");
  EXPECT_EQ(h.jobs[0].url, "https://example.test/p");
}

TEST_F(EngineTest, TaskIdFormAtSeqThree) {
  Harness h;
  for (int i = 0; i < 3; ++i) {
    auto t = h.start();
    ASSERT_TRUE(t);
    // Without this the next start would be refused as busy.
    h.engine.finish(t->id, fail(InstallerError::network));
  }
  EXPECT_EQ(h.engine.tasks().front().id, "dl_6553f100_3");
}

TEST_F(EngineTest, ClockWrapsModulo32Bits) {
  // Only the low 32 bits enter the id: 2^32 + 0x10 leaves 0x10, padded with zeros to eight digits.
  now = (1ull << 32) + 0x10;
  Harness h;
  auto t = h.start();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->id, "dl_00000010_1");
}

// Where a case breaks two things at once, the expected code shows which check comes first: product
// id, then name, then URL, then manifest. Each case then repairs the harness and starts again to
// prove that the refusal left no trace.
TEST_F(EngineTest, RefusalsInOrderConsumeNoSequenceNumber) {
  struct Case {
    const char* what;
    std::function<void(Harness&, StartRequest&)> arrange;
    InstallerError::Code expected;
  };
  // Eighty characters is the longest accepted name; the case below appends one more.
  const std::string name80(80, 'x');
  const std::vector<Case> cases = {
      {"unknown product", [](Harness&, StartRequest& r) { r.product_id = "other"; }, InstallerError::unknown_product},
      {"product id shape", [](Harness&, StartRequest& r) { r.product_id = "Brivel"; }, InstallerError::unknown_product},
      {"product before name", [](Harness&, StartRequest& r) { r.product_id = "x"; r.product_name = ""; },
       InstallerError::unknown_product},
      {"blank name", [](Harness&, StartRequest& r) { r.product_name = "   "; }, InstallerError::invalid_input},
      {"tab inside", [](Harness&, StartRequest& r) { r.product_name = "Bri\tvel"; }, InstallerError::invalid_input},
      {"C1 control", [](Harness&, StartRequest& r) { r.product_name = "Bri\xc2\x85vel"; }, InstallerError::invalid_input},
      {"81 chars", [&](Harness&, StartRequest& r) { r.product_name = name80 + "x"; }, InstallerError::invalid_input},
      {"name before url", [](Harness& h, StartRequest& r) { r.product_name = ""; h.url_ok = fail(InstallerError::bad_url); },
       InstallerError::invalid_input},
      {"bad url", [](Harness& h, StartRequest&) { h.url_ok = fail(InstallerError::bad_url); }, InstallerError::bad_url},
      {"url before manifest",
       [](Harness& h, StartRequest&) {
         h.url_ok = fail(InstallerError::bad_url);
         h.manifest = fail(InstallerError::manifest_signature);
       },
       InstallerError::bad_url},
      {"manifest", [](Harness& h, StartRequest&) { h.manifest = fail(InstallerError::manifest_signature); },
       InstallerError::manifest_signature},
      {"other product in manifest", [](Harness& h, StartRequest&) { h.manifest->product = "brivel2"; },
       InstallerError::manifest_payload},
      {"expected version with space", [](Harness&, StartRequest& r) { r.expected_version = " 1.2.0"; },
       InstallerError::wrong_version},
      {"downgrade", [](Harness& h, StartRequest&) { h.installed = {{"brivel", "1.2.1", "windows", 1, {}}}; },
       InstallerError::downgrade},
  };
  for (const auto& c : cases) {
    Harness h;
    StartRequest r = Harness::request();
    c.arrange(h, r);
    auto t = h.start(r);
    ASSERT_FALSE(t) << c.what;
    EXPECT_EQ(t.error(), c.expected) << c.what << ": " << t.error().text();
    EXPECT_TRUE(h.jobs.empty()) << c.what;
    // Nothing was consumed: the next good start is still number 1.
    h.manifest = test_manifest();
    h.installed.clear();
    h.url_ok = {};
    // Called without an argument, start builds a fresh default request, so the changes made to r
    // do not carry over.
    auto ok = h.start();
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(ok->id, "dl_6553f100_1") << c.what;
  }
}

// The limit counts characters, not bytes: 80 two-byte letters take 160 bytes and still pass, while
// 81 plain ones fail. Trimming covers Unicode spaces too, and a byte that is not valid UTF-8 is
// refused.
TEST_F(EngineTest, ProductNameTrimmedAndCountedInCharacters) {
  struct Case {
    std::string name;
    bool ok;
    // Null where only acceptance matters and the stored name is not compared.
    const char* stored;
  } cases[] = {
      {"  Brivel \n", true, "Brivel"},
      {"\xe3\x80\x80" "Brivel" "\xc2\xa0", true, "Brivel"},  // ideographic and no-break spaces
      {std::string(80, 'x'), true, nullptr},
      {std::string(81, 'x'), false, nullptr},
      {[] { std::string s; for (int i = 0; i < 80; ++i) s += "\xc3\xa9"; return s; }(), true, nullptr},  // 160 bytes
      {"\xff", false, nullptr},
  };
  for (const auto& c : cases) {
    Harness h;
    auto r = Harness::request();
    r.product_name = c.name;
    auto t = h.start(r);
    EXPECT_EQ(t.has_value(), c.ok) << c.name;
    if (t && c.stored) {
      EXPECT_EQ(t->product_name, c.stored);
    }
  }
}

// The manifest version must match the expected one exactly, so a trailing space is enough to
// refuse it. It must also not be lower than the installed one, compared by number: 1.10.0 may
// replace 1.9.0 although it sorts lower as text. Reinstalling the same version is allowed, and an
// installed version that cannot be parsed does not block.
TEST_F(EngineTest, VersionRules) {
  struct Case {
    const char* manifest;
    const char* expected;
    // No value means the product is not installed.
    std::optional<std::string> installed;
    std::optional<InstallerError::Code> error;
  } cases[] = {
      {"1.1.9", "1.1.9", "1.2.0", InstallerError::downgrade},
      {"1.2.0", "1.2.0", "1.2.0", std::nullopt},
      {"1.10.0", "1.10.0", "1.9.0", std::nullopt},
      {"1.2.0", "1.2.0", std::nullopt, std::nullopt},
      {"1.2.0", "1.2.0", "garbage", std::nullopt},
      {"1.2.0", "1.2.1", std::nullopt, InstallerError::wrong_version},
      {"1.2.0", "1.2.0 ", std::nullopt, InstallerError::wrong_version},
  };
  for (const auto& c : cases) {
    const auto st = check_version(test_manifest(c.manifest), c.expected, c.installed);
    if (c.error) {
      ASSERT_FALSE(st) << c.manifest;
      EXPECT_EQ(st.error(), *c.error) << c.manifest;
    } else {
      EXPECT_TRUE(st) << c.manifest;
    }
  }
}

TEST_F(EngineTest, BusyWhileActiveAndFreeAfterCancel) {
  Harness h;
  auto first = h.start();
  ASSERT_TRUE(first);
  auto second = h.start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), InstallerError::busy);
  ASSERT_TRUE(h.engine.cancel(first->id));
  // The recorded job shares this flag with the engine, which is how a running worker learns that
  // it should stop.
  EXPECT_TRUE(h.jobs[0].cancel->load());
  // Accepted although no worker has called finish: cancelling alone frees the engine.
  auto third = h.start();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, "dl_6553f100_2");  // the busy refusal used no number
}

// When no worker can be spawned, the task is taken out of the list again instead of staying there
// as queued or failed; otherwise later starts would find the engine busy.
TEST_F(EngineTest, SpawnFailureLeavesNoStuckTask) {
  Harness h;
  h.spawn_ok = false;
  auto t = h.start();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), InstallerError::storage_error);
  EXPECT_TRUE(h.engine.tasks().empty());
  h.spawn_ok = true;
  EXPECT_TRUE(h.start());
}

// Queued, downloading and verifying tasks can be cancelled. An installing task refuses with busy,
// and one that has already ended reports success but stays as it was.
TEST_F(EngineTest, CancelByStatus) {
  struct Case {
    const char* what;
    // Moves the freshly queued task into the status under test.
    std::function<void(Engine&, const std::string&)> bring;
    bool busy;
    TaskStatus after;
  };
  const std::vector<Case> cases = {
      {"queued", [](Engine&, const std::string&) {}, false, TaskStatus::cancelled},
      {"downloading", [](Engine& e, const std::string& id) { e.update(id, [](Task& t) { t.status = TaskStatus::downloading; }); },
       false, TaskStatus::cancelled},
      {"verifying", [](Engine& e, const std::string& id) { e.update(id, [](Task& t) { t.status = TaskStatus::verifying; }); },
       false, TaskStatus::cancelled},
      {"installing", [](Engine& e, const std::string& id) { e.set_installing(id); }, true, TaskStatus::installing},
      {"completed", [](Engine& e, const std::string& id) { e.finish(id, {}); }, false, TaskStatus::completed},
      {"failed", [](Engine& e, const std::string& id) { e.finish(id, fail(InstallerError::network)); }, false,
       TaskStatus::failed},
  };
  for (const auto& c : cases) {
    Harness h;
    auto t = h.start();
    ASSERT_TRUE(t);
    // Non-zero values, so the checks can tell that cancelling clears the speed but keeps the
    // received bytes.
    h.engine.update(t->id, [](Task& task) { task.received_bytes = 7; task.speed_bytes_per_sec = 99; });
    c.bring(h.engine, t->id);
    const auto before = h.engine.tasks().front();
    // Separates the time of cancelling from the start time, so finished_at can only match if
    // cancel set it.
    now += 5;
    const auto st = h.engine.cancel(t->id);
    EXPECT_EQ(!st && st.error() == InstallerError::busy, c.busy) << c.what;
    const auto after = h.engine.tasks().front();
    EXPECT_EQ(after.status, c.after) << c.what;
    if (c.after == TaskStatus::cancelled) {
      EXPECT_EQ(after.speed_bytes_per_sec, 0u);
      EXPECT_EQ(after.received_bytes, 7u);
      EXPECT_EQ(after.finished_at, now);
      EXPECT_FALSE(after.error);
      EXPECT_TRUE(h.jobs[0].cancel->load());
    } else {
      EXPECT_EQ(after.serialize(), before.serialize()) << c.what;
      // The flag must stay down here, or a worker in the middle of installing would be told to
      // stop.
      EXPECT_FALSE(h.jobs[0].cancel->load()) << c.what;
    }
  }
  Harness h;
  // Cancelling an unknown id counts as success.
  EXPECT_TRUE(h.engine.cancel("dl_nothing_1"));
}

// A worker may still report after its task was cancelled. Those late calls must not alter the
// record: set_installing and update answer false, and finish, whose result is not checked here, is
// judged by the unchanged serialized text.
TEST_F(EngineTest, CancelledTaskNeverChangesAgain) {
  Harness h;
  auto t = h.start();
  ASSERT_TRUE(t);
  ASSERT_TRUE(h.engine.cancel(t->id));
  const auto frozen = h.engine.tasks().front().serialize();
  now += 10;
  EXPECT_FALSE(h.engine.set_installing(t->id));
  EXPECT_FALSE(h.engine.update(t->id, [](Task& task) { task.received_bytes = 1; }));
  h.engine.finish(t->id, {});
  h.engine.finish(t->id, fail(InstallerError::network));
  EXPECT_EQ(h.engine.tasks().front().serialize(), frozen);
  EXPECT_TRUE(h.engine.remove_task(t->id));
  EXPECT_TRUE(h.engine.tasks().empty());
}

// False covers both a task that has already ended and an id that does not exist.
TEST_F(EngineTest, SetInstallingOnlyFromActive) {
  Harness h;
  auto t = h.start();
  ASSERT_TRUE(t);
  EXPECT_TRUE(h.engine.set_installing(t->id));
  EXPECT_EQ(h.engine.tasks().front().status, TaskStatus::installing);
  h.engine.finish(t->id, fail(InstallerError::verify_failed));
  EXPECT_FALSE(h.engine.set_installing(t->id));
  EXPECT_EQ(h.engine.tasks().front().status, TaskStatus::failed);
  EXPECT_FALSE(h.engine.set_installing("unknown"));
}

// Success sets the progress to 1 even if it stood at 0.5. The cancelled error becomes the
// cancelled status with no error stored; the other errors give failed, keep the progress and store
// the error.
TEST_F(EngineTest, FinishOutcomes) {
  struct Case {
    Status outcome;
    TaskStatus status;
    // Null means the record must hold no error.
    const char* error;
    float progress;
  } cases[] = {
      {{}, TaskStatus::completed, nullptr, 1.0f},
      {fail(InstallerError::cancelled), TaskStatus::cancelled, nullptr, 0.5f},
      {fail(InstallerError::hash_mismatch), TaskStatus::failed, "hash_mismatch", 0.5f},
      {fail(InstallerError(InstallerError::archive_rejected, "rule text")), TaskStatus::failed, "archive_rejected", 0.5f},
  };
  for (const auto& c : cases) {
    Harness h;
    auto t = h.start();
    ASSERT_TRUE(t);
    h.engine.update(t->id, [](Task& task) {
      task.install_progress = 0.5f;
      task.speed_bytes_per_sec = 12;
      task.received_bytes = 4096;
    });
    now += 3;
    h.engine.finish(t->id, c.outcome);
    const auto after = h.engine.tasks().front();
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.error.has_value(), c.error != nullptr);
    if (c.error) {
      // Only the code's name is kept, even when the outcome carried a longer text.
      EXPECT_EQ(after.error->text(), c.error);
    }
    EXPECT_FLOAT_EQ(after.install_progress, c.progress);
    EXPECT_EQ(after.speed_bytes_per_sec, 0u);
    EXPECT_EQ(after.received_bytes, 4096u);
    EXPECT_EQ(after.finished_at, now);
    // The rule text never reaches the record.
    EXPECT_EQ(after.serialize().find("rule text"), std::string::npos);
  }
  Harness h;
  auto t = h.start();
  ASSERT_TRUE(t);
  h.engine.finish(t->id, fail(InstallerError::network));
  ASSERT_TRUE(h.engine.remove_task(t->id));
  h.engine.finish(t->id, {});  // after removal: nothing to change, no crash
  EXPECT_TRUE(h.engine.tasks().empty());
}

// A task can be removed only once it has ended; removing an unknown id succeeds.
TEST_F(EngineTest, RemoveTaskRules) {
  Harness h;
  auto t = h.start();
  ASSERT_TRUE(t);
  auto st = h.engine.remove_task(t->id);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), InstallerError::busy);
  h.engine.finish(t->id, fail(InstallerError::network));
  EXPECT_TRUE(h.engine.remove_task(t->id));
  EXPECT_TRUE(h.engine.tasks().empty());
  EXPECT_TRUE(h.engine.remove_task("dl_unknown_1"));
}

TEST_F(EngineTest, ListingNewestFirstThenIdBytes) {
  Harness h;
  std::vector<std::string> ids;
  // Ten tasks within one second, then one a second later.
  for (int i = 0; i < 11; ++i) {
    // The eleventh task starts one second later, so its id has 6553f101 and it leads the list
    // despite "_11" sorting low as text.
    if (i == 10) ++now;
    auto t = h.start();
    ASSERT_TRUE(t);
    ids.push_back(t->id);
    h.engine.finish(t->id, fail(InstallerError::network));
  }
  const auto list = h.engine.tasks();
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0].id, "dl_6553f101_11");
  // Equal times: byte order, so "_9" comes before "_10" and "_1".
  EXPECT_EQ(list[1].id, "dl_6553f100_9");
  // Ids run downwards by bytes: positions 1 to 8 hold numbers 9 to 2, then "_10" precedes "_1"
  // because it is the longer of two strings with the same beginning.
  EXPECT_EQ(list[2].id, "dl_6553f100_8");
  EXPECT_EQ(list[8].id, "dl_6553f100_2");
  EXPECT_EQ(list[9].id, "dl_6553f100_10");
  EXPECT_EQ(list[10].id, "dl_6553f100_1");
}

TEST_F(EngineTest, ProductActive) {
  Harness h;
  EXPECT_FALSE(h.engine.product_active("brivel"));
  auto t = h.start();
  ASSERT_TRUE(t);
  EXPECT_TRUE(h.engine.product_active("brivel"));
  EXPECT_FALSE(h.engine.product_active("other"));
  h.engine.finish(t->id, {});
  EXPECT_FALSE(h.engine.product_active("brivel"));
}

// Eight threads start the same product at once; the check for an active task and the adding of the
// new one must act as a single step. Fifty rounds give an unlucky interleaving more chances to
// show.
TEST(EngineRace, ConcurrentStartsAcceptOne) {
  for (int round = 0; round < 50; ++round) {
    Harness h;
    std::mutex m;
    h.engine = Engine([&] {
      auto deps = h.make_deps();
      // Reports success without running the body, so the accepted task stays active for the whole
      // round and the other starts must meet it.
      deps.spawn = [](std::function<void()>) { return true; };
      return deps;
    }());
    std::atomic<int> accepted{0}, busy{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        auto t = h.engine.start(storage_paths("/tmp/none"), Harness::request());
        if (t) {
          ++accepted;
        } else if (t.error() == InstallerError::busy) {
          ++busy;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(accepted.load(), 1);
    // One accepted and seven busy add up to all eight threads, so no start failed for another
    // reason.
    EXPECT_EQ(busy.load(), 7);
  }
}

TEST(EngineThreads, RealWorkerThreadFinishes) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  EngineDeps deps;
  deps.verify_manifest = [](std::string_view) -> Result<Manifest> { return test_manifest("1.2.0", "installer"); };
  deps.installed_products = [](const StoragePaths&) { return std::vector<InstalledProduct>{}; };
  deps.check_url = [](std::string_view) -> Status { return {}; };
  deps.worker = [&](WorkerJob job) {
    // Finishing comes before done is set, so the status is already final when the waiting test
    // wakes.
    job.engine.finish(job.task_id, {});
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  };
  // Only the spawn function is the real one; the other pieces stay scripted.
  deps.spawn = default_engine_deps().spawn;
  Engine engine(std::move(deps));
  auto t = engine.start(storage_paths("/tmp/none"), Harness::request());
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->installer_window);
  std::unique_lock lock(m);
  // The predicate covers a worker that ended before the wait began, and the time limit turns a
  // lost worker into a failure instead of a hang.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
  EXPECT_EQ(engine.tasks().front().status, TaskStatus::completed);
}

}  // namespace
}  // namespace orvane::installer
