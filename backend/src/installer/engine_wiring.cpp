// Connects the engine to the real manifest check, installed list, address check and worker.
#include <thread>

#include "installer/installed.h"
#include "installer/signed_manifest.h"
#include "installer/tasks.h"

namespace orvane::installer {

EngineDeps default_engine_deps() {
  EngineDeps deps;
  deps.verify_manifest = [](std::string_view text) {
    return verify_manifest(text, builtin_manifest_keys(), "windows");
  };
  deps.installed_products = [](const StoragePaths& paths) { return installed_products(paths); };
  // Replaced as the download client and the worker land.
  deps.check_url = [](std::string_view) -> Status { return fail(InstallerError::bad_url); };
  deps.worker = [](WorkerJob job) { job.engine.finish(job.task_id, fail(InstallerError::storage_error)); };
  deps.spawn = [](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  return deps;
}

}  // namespace orvane::installer
