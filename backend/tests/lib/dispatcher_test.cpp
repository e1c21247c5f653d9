#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/dispatcher.h"
#include "lib/installer_seams.h"
#include "support/manifest_signer.h"
#include "platform/clock.h"
#include "session/session_store.h"
#include "support/credential_stand_in.h"

namespace orvane::lib {
namespace {

using namespace std::chrono_literals;
using installer::InstallerError;

// Keeps three results apart: a name that was not taken, a call taken but not answered in time, and
// an answer together with the thread that gave it.
struct Reply {
  bool handled = false;
  std::optional<Outcome> outcome;  // nothing when no answer came
  std::thread::id answered_on;
};

// Invokes one call and waits (bounded) for its single answer.
Reply invoke(AppState& state, std::string name, std::string args = "{}", bool raw = false) {
  // The callback shares ownership of the promise, so an answer that comes after the wait has given
  // up still finds it alive. A second answer would make set_value throw, since a promise takes one
  // value.
  auto answered = std::make_shared<std::promise<std::pair<Outcome, std::thread::id>>>();
  auto future = answered->get_future();
  Call call{std::move(name), std::move(args), raw, [answered](Outcome outcome) {
              answered->set_value({std::move(outcome), std::this_thread::get_id()});
            }};
  Reply reply;
  reply.handled = invoke_handler(state, std::move(call));
  // A call that was not handled gets no answer, so waiting for one would only cost the ten
  // seconds.
  if (reply.handled && future.wait_for(10s) == std::future_status::ready) {
    auto [outcome, thread] = future.get();
    reply.outcome = std::move(outcome);
    reply.answered_on = thread;
  }
  return reply;
}

// "ok:<json>" or "err:<text>", so a wrong side shows in the message.
std::string said(const Reply& reply) {
  // The order matters: outcome is also empty for an unhandled call, which would otherwise read as
  // "no answer".
  if (!reply.handled) return "unhandled";
  if (!reply.outcome) return "no answer";
  return (reply.outcome->ok ? "ok:" : "err:") + reply.outcome->body;
}

// The version is the one start_args() sends as expectedVersion and kQueuedTask lists, so the three
// must change together.
installer::Manifest test_manifest() {
  auto m = test::sample_manifest(0);
  m.version = "1.2.0";
  return m;
}

// Points the local application-data folder at a temporary folder, or makes it unresolvable.
class ScopedDataHome {
 public:
  ScopedDataHome() {
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a literal.
    char pattern[] = "/tmp/orvane-dispatch-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  // Restores the variables from the saved copies, also after make_unresolvable(). The error_code
  // form of remove_all reports failure without a filesystem exception, which must not leave a
  // destructor.
  ~ScopedDataHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Removing XDG_DATA_HOME alone would not do, because the folder would then be resolved from
  // HOME.
  void make_unresolvable() {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::filesystem::path dir_;
};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed time makes task texts predictable: 1700000000 is 6553f100 in hexadecimal, which
    // gives the id dl_6553f100_1, and it appears unchanged as startedAt.
    platform::set_clock_for_test([] { return std::uint64_t{1'700'000'000}; });
    session::reset_credential_store_for_test(test::open_stand_in(credentials_));
    InstallerSeams seams;
    // This seam and the two below count their calls and keep copies of their arguments, so a test
    // can tell both what reached them and that nothing did. Their answers come from installed_ and
    // seam_status_, which a test sets before the call.
    seams.installed_products = [this](const installer::StoragePaths& paths) {
      std::lock_guard lock(mutex_);
      ++seam_calls_;
      seen_paths_ = paths;
      return installed_;
    };
    seams.uninstall = [this](const installer::Engine&, const installer::StoragePaths& paths, std::string_view id) {
      std::lock_guard lock(mutex_);
      ++seam_calls_;
      seen_paths_ = paths;
      seen_product_ = id;
      return seam_status_;
    };
    seams.open_folder = [this](std::string_view id) {
      std::lock_guard lock(mutex_);
      ++seam_calls_;
      seen_product_ = id;
      return seam_status_;
    };
    set_installer_seams(std::move(seams));
  }
  void TearDown() override {
    // The fixture's seams hold a pointer to this object, so they must be replaced before it is
    // destroyed.
    set_installer_seams(default_installer_seams());
    session::reset_credential_store_for_test({});
    platform::set_clock_for_test({});
  }

  // Runs while the fixture is still being constructed, before mutex_ and the members after it
  // exist. It therefore only stores functions that capture this and touches none of those members
  // itself.
  installer::EngineDeps deps() {
    installer::EngineDeps d;
    d.verify_manifest = [this](std::string_view) -> installer::Result<installer::Manifest> {
      // The hook runs without mutex_ held, so two calls can be inside it at the same time.
      if (verify_hook_) verify_hook_();
      return test_manifest();
    };
    d.installed_products = [](const installer::StoragePaths&) { return std::vector<installer::InstalledProduct>{}; };
    // Refuses only an empty URL and records the text exactly as received. seen_url_ therefore
    // stays empty as long as no start has got this far.
    d.check_url = [this](std::string_view url) -> installer::Status {
      std::lock_guard lock(mutex_);
      seen_url_ = url;
      if (url.empty()) return installer::fail(InstallerError::bad_url);
      return {};
    };
    d.worker = [](installer::WorkerJob) {};
    // Claims success but drops the function it is given, so a test moves the task on by calling
    // the engine directly.
    d.spawn = [](std::function<void()>) { return true; };  // the task stays queued
    return d;
  }

  // The texts are put into the JSON unescaped, so a caller must pass them already escaped:
  // "Bri\\tvel" in C++ is Bri\tvel in the JSON and reaches the command with a real tab.
  static std::string start_args(std::string_view product = "brivel", std::string_view name = "Brivel",
                                std::string_view url = "https://example.test/p") {
    return R"({"productId":")" + std::string(product) + R"(","productName":")" + std::string(name) +
           R"(","expectedVersion":"1.2.0","url":")" + std::string(url) + R"(","manifest":"VP1.k.p.s"})";
  }

  ScopedDataHome data_home_;
  std::shared_ptr<test::CredentialStandIn> credentials_ = std::make_shared<test::CredentialStandIn>();
  std::function<void()> verify_hook_;
  AppState state_{installer::Engine(deps())};

  // Guards what the fakes record on other threads. The tests read those fields without it, but
  // only after invoke() has received the answer, and the future orders the earlier writes before
  // that read.
  std::mutex mutex_;
  int seam_calls_ = 0;
  installer::StoragePaths seen_paths_;
  std::string seen_product_;
  std::string seen_url_;
  installer::Status seam_status_{};
  std::vector<installer::InstalledProduct> installed_;
};

// The complete JSON of the first task a fresh engine creates under the fixed clock. It is compared
// as text, so the member order and the form of numbers such as 0.0 count too.
constexpr std::string_view kQueuedTask =
    R"({"id":"dl_6553f100_1","productId":"brivel","productName":"Brivel","version":"1.2.0","status":"queued",)"
    R"("receivedBytes":0,"totalBytes":4096,"speedBytesPerSec":0,"installProgress":0.0,"installerWindow":false,)"
    R"("error":null,"startedAt":1700000000,"finishedAt":null})";

TEST_F(Dispatcher, NamesOutsideTheTableAreLeftToTheShell) {
  using namespace std::string_literals;
  // Names must match exactly, including case, blanks and length. The s suffix keeps the zero byte
  // in "installer_tasks\0", which a comparison that stops at the first zero would take for the
  // real command.
  for (const std::string& name : {""s, "App_info"s, "APP_INFO"s, " app_info"s, "app_info "s, "installer_start\n"s,
                                  "installer"s, "session_loads"s, "installer_tasks\0"s, "plugin:event|listen"s}) {
    bool answered = false;
    Call call{name, "{}", false, [&answered](Outcome) { answered = true; }};
    EXPECT_FALSE(invoke_handler(state_, std::move(call))) << '"' << name << '"';
    EXPECT_FALSE(answered) << name;
  }
}

// Arguments are checked one at a time in a fixed order, and the first bad one is reported. In the
// last case url has the wrong type and manifest is missing, yet the answer names url because it is
// read earlier.
TEST_F(Dispatcher, ArgumentErrorsNameKeyCommandAndReasonAndRunNothing) {
  struct Case {
    const char* name;
    std::string args;
    bool raw;
    std::string expected;
  } cases[] = {
      {"installer_cancel", R"({"taskId":5})", false,
       "invalid args `taskId` for command `installer_cancel`: invalid type: number, expected a string"},
      {"installer_remove_task", R"({"taskId":null})", false,
       "invalid args `taskId` for command `installer_remove_task`: invalid type: null, expected a string"},
      {"session_save", R"({"refreshToken":["ovrt_abc"]})", false,
       "invalid args `refreshToken` for command `session_save`: invalid type: array, expected a string"},
      {"installer_uninstall", R"({"productID":"brivel"})", false,
       "invalid args `productId` for command `installer_uninstall`: command installer_uninstall missing required key "
       "productId"},
      {"installer_open_folder", "\x01\x02", true,
       "invalid args `productId` for command `installer_open_folder`: found raw bytes, expected a JSON object of "
       "arguments"},
      {"installer_uninstall", R"(["brivel"])", false,
       "invalid args `productId` for command `installer_uninstall`: the arguments are not a JSON object"},
      {"installer_cancel", R"({"taskId":)", false,
       "invalid args `taskId` for command `installer_cancel`: the arguments are not a JSON object"},
      // The first missing key in reading order decides.
      {"installer_start", R"({"productId":"brivel","expectedVersion":"1.2.0","manifest":"m"})", false,
       "invalid args `productName` for command `installer_start`: command installer_start missing required key "
       "productName"},
      {"installer_start", R"({"productId":"brivel","productName":"Brivel","expectedVersion":"1.2.0","url":true})",
       false, "invalid args `url` for command `installer_start`: invalid type: boolean, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(said(invoke(state_, c.name, c.args, c.raw)), "err:" + c.expected) << c.name << ' ' << c.args;
  }
  // A refused call must have no effect: no seam was called, no credential was stored, no URL was
  // checked and no task exists.
  EXPECT_EQ(seam_calls_, 0);
  EXPECT_EQ(credentials_->sets, 0);
  EXPECT_EQ(seen_url_, "");
  EXPECT_TRUE(state_.engine.tasks().empty());
}

TEST_F(Dispatcher, CommandsWithoutPageArgumentsIgnoreWhatWasSent) {
  // The values range from a proper object to an empty text, an array and a raw byte that is not
  // even valid UTF-8; none of them may turn into an argument error.
  for (auto [args, raw] : {std::pair{"{}", false}, {"", false}, {R"({"extra":1})", false}, {"[1,2]", false},
                           {"\xff", true}}) {
    EXPECT_EQ(said(invoke(state_, "installer_tasks", args, raw)), "ok:[]") << args;
    EXPECT_EQ(said(invoke(state_, "session_load", args, raw)), "ok:null") << args;
  }
}

TEST_F(Dispatcher, StartAnswersTheQueuedTaskWhichTasksThenLists) {
  // Blanks around the texts reach the engine as sent; the engine trims the name, not the URL.
  EXPECT_EQ(said(invoke(state_, "installer_start", start_args("brivel", "  Brivel ", " https://example.test/p"))),
            "ok:" + std::string(kQueuedTask));
  // The leading blank survives because the URL is handed on untouched, while the name "  Brivel "
  // appears as "Brivel" in the answer.
  EXPECT_EQ(seen_url_, " https://example.test/p");
  EXPECT_EQ(said(invoke(state_, "installer_tasks")), "ok:[" + std::string(kQueuedTask) + "]");
}

// The three refused starts must leave no task behind, otherwise the fourth would answer busy as
// the fifth does. The fifth is busy because the fourth's task stays queued.
TEST_F(Dispatcher, EngineFailuresAreBareCodeTexts) {
  EXPECT_EQ(said(invoke(state_, "installer_start", start_args("nope"))), "err:unknown_product");
  EXPECT_EQ(said(invoke(state_, "installer_start", start_args("brivel", "Brivel", ""))), "err:bad_url");
  EXPECT_EQ(said(invoke(state_, "installer_start", start_args("brivel", "Bri\\tvel"))), "err:invalid_input");
  ASSERT_EQ(said(invoke(state_, "installer_start", start_args())).substr(0, 3), "ok:");
  EXPECT_EQ(said(invoke(state_, "installer_start", start_args())), "err:busy");
}

// Takes one task from queued through installing to failed. Removal is refused while it is queued
// and cancelling while it is installing; once it has failed, cancelling changes nothing and
// removal succeeds. Ids that name no task, even the empty one, answer ok in both commands.
TEST_F(Dispatcher, CancelAndRemoveFollowTheTaskState) {
  const std::string id = R"({"taskId":"dl_6553f100_1"})";
  EXPECT_EQ(said(invoke(state_, "installer_cancel", R"({"taskId":"dl_unknown"})")), "ok:null");
  EXPECT_EQ(said(invoke(state_, "installer_remove_task", R"({"taskId":""})")), "ok:null");

  ASSERT_EQ(said(invoke(state_, "installer_start", start_args())).substr(0, 3), "ok:");
  EXPECT_EQ(said(invoke(state_, "installer_remove_task", id)), "err:busy");
  // No worker runs in this fixture, so the test itself puts the task into the state a worker
  // would.
  ASSERT_TRUE(state_.engine.set_installing("dl_6553f100_1"));
  EXPECT_EQ(said(invoke(state_, "installer_cancel", id)), "err:busy");
  state_.engine.finish("dl_6553f100_1", installer::fail(InstallerError::hash_mismatch));
  EXPECT_EQ(said(invoke(state_, "installer_cancel", id)), "ok:null");
  // Listed between the cancel and the removal: the cancel must leave the failed status and its
  // error code as they were.
  const auto listed = said(invoke(state_, "installer_tasks"));
  EXPECT_NE(listed.find(R"("status":"failed")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("error":"hash_mismatch")"), std::string::npos) << listed;
  EXPECT_EQ(said(invoke(state_, "installer_remove_task", id)), "ok:null");
  EXPECT_EQ(said(invoke(state_, "installer_tasks")), "ok:[]");
}

TEST_F(Dispatcher, InstalledListRecordsInTheirOwnMemberOrder) {
  EXPECT_EQ(said(invoke(state_, "installer_list")), "ok:[]");
  // The first record has a path whose backslashes must be doubled in the JSON; the second shows
  // that a zero time and an empty location list are written out and not left away.
  installed_ = {{"brivel", "1.2.0", "windows", 1700000001, {"C:\\Program Files\\Common Files\\VST3\\Brivel.vst3"}},
                {"other", "0.1.0", "windows", 0, {}}};
  EXPECT_EQ(said(invoke(state_, "installer_list")),
            R"(ok:[{"productId":"brivel","version":"1.2.0","platform":"windows","installedAt":1700000001,)"
            R"("locations":["C:\\Program Files\\Common Files\\VST3\\Brivel.vst3"]},)"
            R"({"productId":"other","version":"0.1.0","platform":"windows","installedAt":0,"locations":[]}])");
  // The seam gets folders derived from the temporary data home, so a command that resolved them
  // some other way would show here.
  EXPECT_EQ(seen_paths_.data_dir, data_home_.dir() / "Orvane Audio Labs" / "Hub");
  EXPECT_EQ(seen_paths_.downloads_dir, data_home_.dir() / "Orvane Audio Labs" / "Hub" / "Downloads");
}

TEST_F(Dispatcher, UninstallAndOpenFolderPassTheProductAndAnswerItsCode) {
  EXPECT_EQ(said(invoke(state_, "installer_uninstall", R"({"productId":"brivel"})")), "ok:null");
  EXPECT_EQ(seen_product_, "brivel");
  EXPECT_EQ(seen_paths_.data_dir, data_home_.dir() / "Orvane Audio Labs" / "Hub");
  // The blanks around the id must arrive unchanged, which shows that the command does not trim it.
  EXPECT_EQ(said(invoke(state_, "installer_open_folder", R"({"productId":" x "})")), "ok:null");
  EXPECT_EQ(seen_product_, " x ");
  // The seam's failure code becomes the whole error text, with no command name or other words
  // around it.
  seam_status_ = installer::fail(InstallerError::unknown_product);
  EXPECT_EQ(said(invoke(state_, "installer_open_folder", R"({"productId":"nope"})")), "err:unknown_product");
  seam_status_ = installer::fail(InstallerError::busy);
  EXPECT_EQ(said(invoke(state_, "installer_uninstall", R"({"productId":"brivel"})")), "err:busy");
}

TEST_F(Dispatcher, UnresolvableDataFolderIsStorageErrorBeforeAnythingElse) {
  data_home_.make_unresolvable();
  // The product "nope" would answer unknown_product if the engine were asked, so storage_error
  // shows that the folders are resolved first.
  EXPECT_EQ(said(invoke(state_, "installer_start", start_args("nope"))), "err:storage_error");
  EXPECT_EQ(said(invoke(state_, "installer_list")), "err:storage_error");
  EXPECT_EQ(said(invoke(state_, "installer_uninstall", R"({"productId":"brivel"})")), "err:storage_error");
  // Must be checked before the open-folder call below, which does reach a seam and raises the
  // count.
  EXPECT_EQ(seam_calls_, 0);
  // These do not need the folders.
  EXPECT_EQ(said(invoke(state_, "installer_cancel", R"({"taskId":"x"})")), "ok:null");
  EXPECT_EQ(said(invoke(state_, "installer_open_folder", R"({"productId":"brivel"})")), "ok:null");
  const auto info = said(invoke(state_, "app_info"));
  EXPECT_TRUE(info.ends_with(R"(,"downloadDir":null})")) << info;
}

// Follows a token through save, load and clear. A hyphen after the prefix or an empty token is
// refused as invalid input, and loading with nothing stored is a success with null.
TEST_F(Dispatcher, SessionCommands) {
  EXPECT_EQ(said(invoke(state_, "session_load")), "ok:null");
  EXPECT_EQ(said(invoke(state_, "session_save", R"({"refreshToken":"ovrt_abc123"})")), "ok:null");
  EXPECT_EQ(said(invoke(state_, "session_load")), R"(ok:"ovrt_abc123")");
  EXPECT_EQ(said(invoke(state_, "session_save", R"({"refreshToken":"ovrt_abc-123"})")), "err:invalid_input");
  EXPECT_EQ(said(invoke(state_, "session_save", R"({"refreshToken":""})")), "err:invalid_input");
  EXPECT_EQ(said(invoke(state_, "session_clear")), "ok:null");
  EXPECT_EQ(said(invoke(state_, "session_load")), "ok:null");

  // From here the store cannot be used. Loading must then report an error and not null, which
  // would look like a user who has no saved session.
  session::reset_credential_store_for_test(test::unusable_store(std::make_shared<std::atomic<int>>(0)));
  EXPECT_EQ(said(invoke(state_, "session_save", R"({"refreshToken":"ovrt_abc123"})")),
            "err:secure_storage_unavailable");
  EXPECT_EQ(said(invoke(state_, "session_load")), "err:secure_storage_unavailable");
  EXPECT_EQ(said(invoke(state_, "session_clear")), "err:secure_storage_unavailable");
}

// The raw byte in the arguments also shows that app_info does not read them. installer_tasks is
// the counterpart: its answer must come from a thread other than the caller's.
TEST_F(Dispatcher, AppInfoIsAnsweredInlineOnTheCallingThread) {
  const auto reply = invoke(state_, "app_info", "\x01", true);
  ASSERT_TRUE(reply.outcome);
  EXPECT_TRUE(reply.outcome->ok);
  EXPECT_EQ(reply.answered_on, std::this_thread::get_id());
  EXPECT_TRUE(reply.outcome->body.starts_with(R"({"name":"Orvane Hub Staging","version":"0.1.0",)"))
      << reply.outcome->body;
  const auto task = invoke(state_, "installer_tasks");
  EXPECT_NE(task.answered_on, std::this_thread::get_id());
}

TEST_F(Dispatcher, TwoStartsAtOnceRunTogetherAndOneIsBusy) {
  // Both calls must be inside the engine before either goes on: proves two workers run them.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  int met = 0;
  // Each call counts itself in and waits for the other. If the calls ran one after the other, the
  // first would time out without counting and only the second would find two arrivals, leaving met
  // at 1. The five seconds are shorter than the ten in invoke(), so even then both calls can still
  // answer.
  verify_hook_ = [&] {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    if (cv.wait_for(lock, 5s, [&] { return arrived >= 2; })) ++met;
  };
  // invoke() blocks until its answer comes, so each start needs a thread of its own.
  auto first = std::async(std::launch::async, [&] { return said(invoke(state_, "installer_start", start_args())); });
  auto second = std::async(std::launch::async, [&] { return said(invoke(state_, "installer_start", start_args())); });
  std::vector<std::string> answers{first.get(), second.get()};
  EXPECT_EQ(met, 2);
  // Either start may win. Sorting puts "err:busy" before "ok:..." and makes the two checks
  // independent of the order.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers[0], "err:busy");
  EXPECT_EQ(answers[1], "ok:" + std::string(kQueuedTask));
  EXPECT_EQ(state_.engine.tasks().size(), 1u);
}

TEST_F(Dispatcher, WaitingUninstallDoesNotHoldOtherCommands) {
  std::promise<void> release;
  // The seam keeps its own copy of the shared future, so it can wait on another thread without
  // referring to this function's locals.
  auto released = release.get_future().share();
  InstallerSeams seams;
  seams.uninstall = [released](const installer::Engine&, const installer::StoragePaths&,
                               std::string_view) -> installer::Status {
    // The limit keeps a failed test from hanging if the release never comes.
    released.wait_for(10s);
    return {};
  };
  set_installer_seams(std::move(seams));

  auto uninstall =
      std::async(std::launch::async, [&] { return said(invoke(state_, "installer_uninstall", R"({"productId":"brivel"})")); });
  EXPECT_EQ(said(invoke(state_, "installer_tasks")), "ok:[]");
  EXPECT_EQ(said(invoke(state_, "session_load")), "ok:null");
  // The uninstall must still be waiting at this point; otherwise the two answers above would not
  // prove that other commands get through meanwhile.
  EXPECT_EQ(uninstall.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(uninstall.get(), "ok:null");
}

// An exception must not cost the page its answer or end the worker thread. Both a runtime_error
// and a bad_alloc, which share only std::exception as a base, come back as storage_error.
TEST_F(Dispatcher, ABodyThatThrowsStillAnswers) {
  InstallerSeams seams;
  seams.installed_products = [](const installer::StoragePaths&) -> std::vector<installer::InstalledProduct> {
    throw std::runtime_error("broken hook");
  };
  seams.open_folder = [](std::string_view) -> installer::Status { throw std::bad_alloc(); };
  set_installer_seams(std::move(seams));
  EXPECT_EQ(said(invoke(state_, "installer_list")), "err:storage_error");
  EXPECT_EQ(said(invoke(state_, "installer_open_folder", R"({"productId":"brivel"})")), "err:storage_error");
  // The workers are still there.
  EXPECT_EQ(said(invoke(state_, "installer_tasks")), "ok:[]");
}

}  // namespace
}  // namespace orvane::lib
