// Connects the engine to the real manifest check, installed list, address check and worker.
#include <thread>

#include "installer/download.h"
#include "installer/installed.h"
#include "installer/signed_manifest.h"
#include "installer/tasks.h"
#include "installer/worker.h"

namespace orvane::installer {

EngineDeps default_engine_deps() {
  EngineDeps deps;
  deps.verify_manifest = [](std::string_view text) {
    return verify_manifest(text, builtin_manifest_keys(), "windows");
  };
  deps.installed_products = [](const StoragePaths& paths) { return installed_products(paths); };
  // Keeps only the verdict: the parsed Uri is dropped, and a failure passes on its error.
  deps.check_url = [](std::string_view url) -> Status {
    if (auto uri = check_url(url); !uri) return fail(uri.error());
    return {};
  };
  deps.worker = task_worker;
  deps.spawn = [](std::function<void()> body) {
    try {
      // A detached thread cannot be joined, so whatever body refers to must outlive it, and an
      // exception escaping body ends the process.
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      // No thread could be started, so body never runs; false tells the caller.
      return false;
    }
  };
  return deps;
}

}  // namespace orvane::installer
