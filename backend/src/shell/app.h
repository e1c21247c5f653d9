#pragma once
// What the program registers with the desktop shell, and what a window back end provides.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "shell/call.h"
#include "shell/assets.h"
#include "shell/config.h"

namespace orvane::shell {

// Values the shell keeps for the commands, one per type.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  T* get() const {
    const auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

using NavigationFilter = std::function<bool(std::string_view target)>;

// The running application as the set-up hook sees it.
class Application {
 public:
  virtual ~Application() = default;
  virtual const Context& context() const = 0;
  // Builds and shows a window with its web view from `entry`, on the entry's page.
  virtual std::expected<void, std::string> create_window(const WindowEntry& entry, NavigationFilter filter) = 0;
};

// Hands a call to the program; false when the program has no command of that name.
using InvokeHandler = std::function<bool(ManagedState& state, Call call)>;
using SetupHook = std::function<std::expected<void, std::string>(Application& app)>;

struct Builder {
  ManagedState state;
  InvokeHandler invoke;
  SetupHook setup;
};

// A window back end (WebKitGTK here). run() returns when the event loop ends; an error is the
// shell's description of why it could not be built or run (including a failed set-up hook).
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::expected<void, std::string> run(Builder builder, Context context) = 0;
};

// What the executable hands to start-up: the back end and the embedded data.
struct Platform {
  Backend& backend;
  const AssetTable& assets;
  std::span<const std::uint8_t> window_icon;
};

}  // namespace orvane::shell
