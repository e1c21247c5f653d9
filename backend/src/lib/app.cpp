/*
 * Wires the application state, the command handler and the window set-up into a builder, then
 * hands it to the platform's backend together with a context built beforehand. The backend is not
 * run unless that context exists. Failures before or during the run go through one path that
 * prints a line and gives the fatal exit code.
 */
#include "lib/app.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "lib/dispatcher.h"
#include "shell/navigation.h"

namespace orvane::lib {

namespace {

struct ContextJob {
  const shell::AssetTable* assets;
  std::span<const std::uint8_t> icon;
  std::optional<shell::Context> context;
};

void* create_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), "orvane-context");
  try {
    job->context = shell::build_context(*job->assets, job->icon);
  } catch (...) {
    // An exception leaving a thread's start routine would end the process, so it becomes an empty
    // context, which `run` checks after the join.
    job->context.reset();
  }
  return nullptr;
}

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kFatalExitCode;
}

}  // namespace

int run(const shell::Platform& platform) {
  shell::Builder builder;
  builder.state.manage(std::make_shared<AppState>());
  builder.invoke = [](shell::ManagedState& state, Call call) {
    AppState* app = state.get<AppState>();
    // Without a managed state the answer is false, the same as for an unknown command.
    return app != nullptr && invoke_handler(*app, std::move(call));
  };
  builder.setup = setup_main_window;

  // The asset table is assembled on this thread; the context is built on a thread of its own
  // with a large stack, joined at once.
  ContextJob job{&platform.assets, platform.window_icon, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, create_context, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number and does not promise to set errno, so `started` itself
  // goes to strerror.
  if (started != 0) {
    return fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
  }
  // The thread writes into `job` on this stack, so the join must come before the context is read
  // and before `run` returns.
  pthread_join(thread, nullptr);
  if (!job.context) return fatal("the generated context failed during its creation");

  const auto ran = platform.backend.run(std::move(builder), std::move(*job.context));
  if (!ran) return fatal("error while running Orvane Hub: " + ran.error());
  return 0;
}

std::expected<void, std::string> setup_main_window(shell::Application& app) {
  const auto& windows = app.context().config.windows;
  if (windows.empty()) {
    return std::unexpected(std::string(shell::kConfigFileName) + " does not define the main window");
  }
  const shell::WindowEntry entry = windows.front();
  return app.create_window(entry, allow_navigation);
}

bool allow_navigation(std::string_view target) {
  return shell::navigation_allowed(target, ORVANE_ASSET_SCHEME, ORVANE_ASSET_HOST);
}

}  // namespace orvane::lib
