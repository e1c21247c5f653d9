/*
 * Checks how start-up wires the window, the engine state and the call dispatcher without opening a
 * real web view. A fake application records the windows it is asked to create, and a fake back end
 * drives the builder that lib::run hands it: state lookup, set-up hook, then two calls. The tests
 * read what was recorded once the run has ended. The back end's recording fields start at values
 * that fail their checks, so a step that never ran cannot pass.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "shell/asset_pack.h"

namespace orvane {
namespace {

class FakeApp : public shell::Application {
 public:
  explicit FakeApp(shell::Context context) : context_(std::move(context)) {}
  const shell::Context& context() const override { return context_; }
  // A refused request returns before anything is recorded. On success the entry and its filter are
  // pushed together, so the same index in both vectors belongs to one window.
  std::expected<void, std::string> create_window(const shell::WindowEntry& entry, shell::NavigationFilter filter) override {
    if (fail) return std::unexpected(std::string("no web view runtime"));
    created.push_back(entry);
    filters.push_back(std::move(filter));
    return {};
  }
  bool fail = false;
  std::vector<shell::WindowEntry> created;
  std::vector<shell::NavigationFilter> filters;

 private:
  shell::Context context_;
};

shell::Context context_with(std::vector<shell::WindowEntry> windows) {
  // Static because the context carries a pointer to its asset table and is returned from here.
  static const shell::AssetTable empty{};
  shell::Context context = shell::build_context(empty, {});
  context.config.windows = std::move(windows);
  return context;
}

TEST(SetupMainWindow, OpensOnlyTheFirstEntryWithTheFilter) {
  shell::WindowEntry second;
  second.label = "second";
  // The default entry comes first, so a single created window labelled "main" shows that set-up
  // took the front entry and left "second" unopened.
  FakeApp app(context_with({shell::default_config().windows.front(), second}));
  ASSERT_TRUE(lib::setup_main_window(app));
  ASSERT_EQ(app.created.size(), 1u);
  EXPECT_EQ(app.created[0].label, "main");
  EXPECT_EQ(app.created[0].title, "Orvane Hub (Staging)");
  EXPECT_TRUE(app.filters[0]("orvane://orvane.localhost/index.html"));
  EXPECT_FALSE(app.filters[0]("https://example.com/"));
}

TEST(SetupMainWindow, Failures) {
  FakeApp none(context_with({}));
  // With no entries there is no front element to take, so set-up has to report an error before it
  // reaches create_window.
  const auto missing = lib::setup_main_window(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "shell/config.cpp does not define the main window");
  EXPECT_TRUE(none.created.empty());

  FakeApp broken(context_with(shell::default_config().windows));
  broken.fail = true;
  const auto failed = lib::setup_main_window(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no web view runtime");
}

// Stands in for the window back end: runs the set-up hook and one call, then ends.
class FakeBackend : public shell::Backend {
 public:
  std::expected<void, std::string> run(shell::Builder builder, shell::Context context) override {
    // Looked up before the hook runs, so the state must already be registered on the builder and
    // cannot come from set-up. The asset pointer is likewise read before the context is moved
    // away.
    saw_engine = builder.state.get<lib::AppState>() != nullptr;
    saw_assets = context.assets;
    FakeApp app(std::move(context));
    app.fail = fail_window;
    // A failing hook ends the run here with its own error, before any call is made;
    // ShellFailureIsFatal follows that text to stderr and the exit code 101.
    if (auto done = builder.setup(app); !done) return done;
    windows = app.created.size();
    // The reply is stored through the captured this pointer, and the test reads it as soon as
    // lib::run returns, so the answer has to arrive by then.
    lib::Call known{"app_info", "", false, [this](lib::Outcome o) { answer = o; }};
    handled_known = builder.invoke(builder.state, std::move(known));
    // Differs from the known name only in its capital A, so an unhandled result shows that names
    // are matched by case.
    handled_unknown = builder.invoke(builder.state, lib::Call{"App_info", "", false, [](lib::Outcome) {}});
    return {};
  }
  bool fail_window = false;
  bool saw_engine = false;
  const shell::AssetTable* saw_assets = nullptr;
  std::size_t windows = 0;
  bool handled_known = false;
  bool handled_unknown = true;
  std::optional<lib::Outcome> answer;
};

TEST(Run, RegistersTheEngineDispatcherAndHook) {
  static const shell::AssetTable assets{};
  FakeBackend backend;
  EXPECT_EQ(lib::run({backend, assets, {}}), 0);
  EXPECT_TRUE(backend.saw_engine);
  EXPECT_EQ(backend.saw_assets, &assets);
  EXPECT_EQ(backend.windows, 1u);
  EXPECT_TRUE(backend.handled_known);
  EXPECT_FALSE(backend.handled_unknown);
  ASSERT_TRUE(backend.answer);
  EXPECT_TRUE(backend.answer->ok);
  EXPECT_NE(backend.answer->body.find("\"name\":\"Orvane Hub Staging\""), std::string::npos);
}

TEST(Run, ShellFailureIsFatal) {
  static const shell::AssetTable assets{};
  FakeBackend backend;
  backend.fail_window = true;
  testing::internal::CaptureStderr();
  const int code = lib::run({backend, assets, {}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "error while running Orvane Hub: no web view runtime\n");
}

}  // namespace
}  // namespace orvane
