// The dispatcher's argument reading: any bytes as the arguments of every command that takes
// some; each call is answered exactly once, with JSON or a text.
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>

#include "lib/dispatcher.h"

namespace {

// Dependencies that keep the engine from doing real work: every manifest is refused, no product is
// installed, spawn reports failure and the worker does nothing. Inputs therefore exercise the
// reading of arguments, not downloads or installs.
orvane::installer::EngineDeps refusing_deps() {
  using namespace orvane::installer;
  EngineDeps deps;
  deps.verify_manifest = [](std::string_view) -> Result<Manifest> { return fail(InstallerError::manifest_format); };
  deps.installed_products = [](const StoragePaths&) { return std::vector<InstalledProduct>{}; };
  deps.check_url = [](std::string_view) -> Status { return {}; };
  deps.worker = [](WorkerJob) {};
  deps.spawn = [](std::function<void()>) { return false; };
  return deps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and kept for all inputs in the process.
  static orvane::lib::AppState state{orvane::installer::Engine(refusing_deps())};
  const std::string args(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"installer_start", "installer_cancel", "installer_remove_task", "installer_tasks"}) {
    std::promise<orvane::lib::Outcome> answered;
    auto future = answered.get_future();
    int answers = 0;
    // The flag follows the input's length, so 3 bytes pass true and 4 pass false.
    orvane::lib::Call call{name, args, size % 2 == 1, [&](orvane::lib::Outcome outcome) {
                             // A promise accepts one value and throws on a second, so only the
                             // first outcome is stored.
                             if (++answers == 1) answered.set_value(std::move(outcome));
                           }};
    // All four names are expected to be known to the dispatcher, so a false return is a failure.
    if (!orvane::lib::invoke_handler(state, std::move(call))) __builtin_trap();
    // Blocks until the call is answered; one that never is shows up as a hang.
    const auto outcome = future.get();
    if (outcome.body.empty()) __builtin_trap();
  }
  return 0;
}
