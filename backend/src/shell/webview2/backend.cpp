// The Windows window back end. The web view's SDK is not part of this build, so no window can be
// created: the set-up hook's window request fails as it does on a system without a web-view
// runtime, and start-up ends on the shell's fatal path.
#include <utility>

#include "shell/webview2/single_instance.h"
#include "shell/window_backend.h"

namespace orvane::shell {

namespace {

constexpr const char* kNoRuntime = "could not create the web view: no web-view runtime is available";

class NoWebViewApplication final : public Application {
 public:
  explicit NoWebViewApplication(Context context) : context_(std::move(context)) {}
  const Context& context() const override { return context_; }
  std::expected<void, std::string> create_window(const WindowEntry&, NavigationFilter) override {
    return std::unexpected(std::string(kNoRuntime));
  }

 private:
  Context context_;
};

class NoWebViewBackend final : public Backend {
 public:
  std::expected<void, std::string> run(Builder builder, Context context) override {
    // Two copies would work on the same files: a second start shows the first one's window and ends.
    const auto& windows = context.config.windows;
    if (hand_over_to_running_copy(context.config.package.identifier, windows.empty() ? "" : windows.front().title)) {
      return {};
    }
    NoWebViewApplication app(std::move(context));
    if (builder.setup) {
      if (auto ready = builder.setup(app); !ready) return std::unexpected(ready.error());
    }
    return std::unexpected(std::string(kNoRuntime));
  }
};

}  // namespace

Backend& window_backend() {
  static NoWebViewBackend backend;
  return backend;
}

}  // namespace orvane::shell
