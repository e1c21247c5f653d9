#pragma once
// The installer's shared state: the tasks of this run and the operations on them.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common.h"
#include "installer/error.h"
#include "installer/installed_product.h"
#include "installer/signed_manifest.h"
#include "installer/task.h"

namespace orvane::installer {

struct StartRequest {
  std::string product_id;
  std::string product_name;
  std::string expected_version;
  std::string url;
  std::string manifest;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class Engine;

// What a task's worker receives; it owns its copies.
struct WorkerJob;

// The pieces the engine calls out to, replaceable in tests.
struct EngineDeps {
  std::function<Result<Manifest>(std::string_view trimmed_text)> verify_manifest;
  std::function<std::vector<InstalledProduct>(const StoragePaths&)> installed_products;
  std::function<Status(std::string_view url)> check_url;
  // Runs on the task's own thread.
  std::function<void(WorkerJob)> worker;
  // Starts `body` on a new detached thread; false when no thread could be started.
  std::function<bool(std::function<void()> body)> spawn;
};

// The real dependencies of a shipped engine.
EngineDeps default_engine_deps();

class Engine {
 public:
  Engine();
  explicit Engine(EngineDeps deps);

  Result<Task> start(const StoragePaths& paths, const StartRequest& request) const;
  std::vector<Task> tasks() const;
  Status cancel(std::string_view id) const;
  Status remove_task(std::string_view id) const;
  // Moves an active task to "installing"; false when it was cancelled, ended or removed meanwhile.
  bool set_installing(std::string_view id) const;
  void finish(std::string_view id, Status outcome) const;
  // Applies `change` to a task that exists and is not cancelled; false otherwise.
  bool update(std::string_view id, const std::function<void(Task&)>& change) const;
  // True while a task of the product has an active status.
  bool product_active(std::string_view product_id) const;
  // Removes an installed product (directly or through the elevated helper) and its record. While
  // it runs, starts and further uninstalls answer busy; it answers busy itself while a task of the
  // product is active.
  Status uninstall(const StoragePaths& paths, std::string_view product_id) const;

 private:
  class UninstallSlot;
  // Claims the engine for an uninstall of the product; busy while a task of the product is active
  // or another uninstall runs.
  Status begin_uninstall(std::string_view product_id) const;
  void end_uninstall() const;

  struct State;
  std::shared_ptr<State> state_;
};

struct WorkerJob {
  Engine engine;
  std::string task_id;
  StoragePaths paths;
  Manifest manifest;
  std::string manifest_text;
  std::string url;
  CancelFlag cancel;
};

Status check_version(const Manifest& manifest, std::string_view expected, const std::optional<std::string>& installed);
const InstalledProduct* find_installed_product(const std::vector<InstalledProduct>& list, std::string_view product_id);

}  // namespace orvane::installer
