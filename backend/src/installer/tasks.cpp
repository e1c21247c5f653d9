/*
 * Keeps the table of install tasks behind one mutex and lets a new task in only when no other is
 * active and no uninstall runs. start checks a request, records a queued task and hands a
 * WorkerJob to a new thread; the job carries a copy of the engine, which shares the same state, so
 * progress and outcome can be reported by task id. Lookups go by id under the lock each time,
 * because a task may be cancelled or removed between two calls.
 */
#include "installer/tasks.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "installer/catalog.h"
#include "installer/text.h"

namespace orvane::installer {

namespace {

struct TaskEntry {
  Task task;
  // Shared with the worker's job, so the flag outlives this entry if the task is removed first.
  CancelFlag cancel;
};

// The caller must hold the mutex that guards the map.
bool any_task_active(const std::map<std::string, TaskEntry, std::less<>>& tasks) {
  return std::any_of(tasks.begin(), tasks.end(), [](const auto& kv) { return is_active(kv.second.task.status); });
}

// Length is counted in Unicode scalars, not bytes: 80 two-byte letters pass although they take 160
// bytes. Control characters, 0x00 to 0x1f and 0x7f to 0x9f, are refused.
bool valid_product_name(std::string_view trimmed) {
  const auto count = count_scalars(trimmed);
  if (!count || *count < 1 || *count > 80) return false;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    // next_scalar moves pos forward; its result is used unchecked because the count above already
    // succeeded on the same text.
    const char32_t c = *next_scalar(trimmed, pos);
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

// Seconds go in as four bytes, highest first, then the sequence number: now 256 with seq 3 gives
// "dl_00000100_3". The sequence number keeps ids apart within one second.
std::string form_task_id(std::uint64_t now, std::uint64_t seq) {
  const auto secs = static_cast<std::uint32_t>(now);
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(secs >> 24), static_cast<std::uint8_t>(secs >> 16),
                                          static_cast<std::uint8_t>(secs >> 8), static_cast<std::uint8_t>(secs)};
  return "dl_" + collect_hex(bytes) + "_" + std::to_string(seq);
}

}  // namespace

// Shared by all copies of an Engine. The mutex guards tasks, seq and uninstalling; deps is set
// once in the constructor and then read without the lock.
struct Engine::State {
  EngineDeps deps;
  std::mutex mutex;
  std::map<std::string, TaskEntry, std::less<>> tasks;
  std::uint64_t seq = 0;
  // An uninstall is no task, but it changes the same folders: while one runs, nothing else starts.
  bool uninstalling = false;
};

Engine::Engine() : Engine(default_engine_deps()) {}

Engine::Engine(EngineDeps deps) : state_(std::make_shared<State>()) { state_->deps = std::move(deps); }

// The manifest must carry exactly the expected version text. Reinstalling the same version is
// allowed; only a lower one is a downgrade, compared by number, so 1.9.0 is below 1.10.0. The
// downgrade test applies only when both versions parse.
Status check_version(const Manifest& manifest, std::string_view expected, const std::optional<std::string>& installed) {
  if (manifest.version != expected) return fail(InstallerError::wrong_version);
  if (installed) {
    const auto have = parse_version(*installed);
    const auto next = parse_version(manifest.version);
    if (have && next && *next < *have) return fail(InstallerError::downgrade);
  }
  return {};
}

// The result points into the list, so it is valid only while that list lives unchanged.
const InstalledProduct* find_installed_product(const std::vector<InstalledProduct>& list, std::string_view product_id) {
  for (const auto& product : list) {
    if (product.product_id == product_id) return &product;
  }
  return nullptr;
}

Result<Task> Engine::start(const StoragePaths& paths, const StartRequest& request) const {
  auto& deps = state_->deps;
  if (!valid_product_id(request.product_id) || !find_product(request.product_id)) {
    return fail(InstallerError::unknown_product);
  }
  const auto name = trim_white_space(request.product_name);
  if (!valid_product_name(name)) return fail(InstallerError::invalid_input);
  if (auto ok = deps.check_url(request.url); !ok) return fail(ok.error());

  const auto manifest_text = trim_white_space(request.manifest);
  auto manifest = deps.verify_manifest(manifest_text);
  if (!manifest) return fail(manifest.error());
  // A manifest can verify and still belong to another product.
  if (manifest->product != request.product_id) return fail(InstallerError::manifest_payload);

  std::optional<std::string> installed_version;
  const auto installed = deps.installed_products(paths);
  if (const auto* product = find_installed_product(installed, request.product_id)) installed_version = product->version;
  if (auto ok = check_version(*manifest, request.expected_version, installed_version); !ok) return fail(ok.error());

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  Task task;
  {
    std::lock_guard lock(state_->mutex);
    // Test and insertion share one lock, so two simultaneous starts cannot both find the engine
    // idle.
    if (state_->uninstalling || any_task_active(state_->tasks)) return fail(InstallerError::busy);
    ++state_->seq;
    task.id = form_task_id(unix_now(), state_->seq);
    task.product_id = request.product_id;
    task.product_name = std::string(name);
    task.version = manifest->version;
    task.status = TaskStatus::queued;
    task.total_bytes = manifest->package.size;
    task.installer_window = manifest->format == "installer";
    task.started_at = unix_now();
    state_->tasks.emplace(task.id, TaskEntry{task, cancel});
  }

  // The manifest is moved away here; the task fields taken from it must be filled in before this
  // line.
  WorkerJob job{*this, task.id, paths, std::move(*manifest), std::string(manifest_text), request.url, cancel};
  // The body is good for one call, since running it moves the job out.
  auto body = [worker = deps.worker, job = std::move(job)]() mutable { worker(std::move(job)); };
  if (!deps.spawn(std::move(body))) {
    // Without a worker the task would stay queued and keep every later start busy.
    std::lock_guard lock(state_->mutex);
    state_->tasks.erase(task.id);
    return fail(InstallerError::storage_error);
  }
  // This is the queued snapshot; the worker may already have moved the stored task on.
  return task;
}

// Returns copies, most recently started first, which the caller can read without the lock.
std::vector<Task> Engine::tasks() const {
  std::vector<Task> out;
  std::lock_guard lock(state_->mutex);
  out.reserve(state_->tasks.size());
  for (const auto& [id, entry] : state_->tasks) out.push_back(entry.task);
  // Unique ids make the order total; std::string compares as unsigned bytes via char_traits<char>.
  std::stable_sort(out.begin(), out.end(), [](const Task& a, const Task& b) {
    if (a.started_at != b.started_at) return a.started_at > b.started_at;
    return a.id > b.id;
  });
  return out;
}

// An unknown id or an ended task counts as success, so repeating a cancel does no harm. Once
// installing has begun the answer is busy.
Status Engine::cancel(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->tasks.find(id);
  if (it == state_->tasks.end()) return {};
  auto& [task, flag] = it->second;
  switch (task.status) {
    case TaskStatus::queued:
    case TaskStatus::downloading:
    case TaskStatus::verifying:
      // The flag tells the worker to stop, while the status changes at once: from here update and
      // finish leave the record alone, and the task no longer counts as active.
      flag->store(true);
      task.status = TaskStatus::cancelled;
      task.speed_bytes_per_sec = 0;
      task.finished_at = unix_now();
      return {};
    case TaskStatus::installing: return fail(InstallerError::busy);
    default: return {};
  }
}

Status Engine::remove_task(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->tasks.find(id);
  if (it == state_->tasks.end()) return {};
  // An active task has to be cancelled or to end before its record can go.
  if (is_active(it->second.task.status)) return fail(InstallerError::busy);
  state_->tasks.erase(it);
  return {};
}

// This decides the race with cancel: whichever takes the lock first wins. A cancel that came first
// makes this return false; one that comes later gets busy.
bool Engine::set_installing(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->tasks.find(id);
  if (it == state_->tasks.end() || !is_active(it->second.task.status)) return false;
  it->second.task.status = TaskStatus::installing;
  return true;
}

void Engine::finish(std::string_view id, Status outcome) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->tasks.find(id);
  if (it == state_->tasks.end()) return;
  auto& task = it->second.task;
  // cancel has already recorded the end time, so a late outcome must not overwrite it.
  if (task.status == TaskStatus::cancelled) return;
  task.speed_bytes_per_sec = 0;
  task.finished_at = unix_now();
  if (outcome) {
    task.status = TaskStatus::completed;
    task.install_progress = 1.0f;
  } else if (outcome.error() == InstallerError::cancelled) {
    task.status = TaskStatus::cancelled;
  } else {
    task.status = TaskStatus::failed;
    task.error = InstallerError(outcome.error().code());
  }
}

// The change runs with the mutex held, so it must be short and must not call back into the engine,
// which would lock the same mutex again.
bool Engine::update(std::string_view id, const std::function<void(Task&)>& change) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->tasks.find(id);
  if (it == state_->tasks.end() || it->second.task.status == TaskStatus::cancelled) return false;
  change(it->second.task);
  return true;
}

// The answer can be out of date as soon as the lock is released, which is why begin_uninstall
// repeats the test under its own lock.
bool Engine::product_active(std::string_view product_id) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->tasks.begin(), state_->tasks.end(), [&](const auto& kv) {
    return kv.second.task.product_id == product_id && is_active(kv.second.task.status);
  });
}

// Test and claim happen under one lock. Each success must be followed by one end_uninstall, or
// every later start and uninstall stays busy.
Status Engine::begin_uninstall(std::string_view product_id) const {
  std::lock_guard lock(state_->mutex);
  const bool product_busy = std::any_of(state_->tasks.begin(), state_->tasks.end(), [&](const auto& kv) {
    return kv.second.task.product_id == product_id && is_active(kv.second.task.status);
  });
  if (product_busy || state_->uninstalling) return fail(InstallerError::busy);
  state_->uninstalling = true;
  return {};
}

// Clears the claim without asking who holds it, so only the caller whose begin_uninstall succeeded
// may call it.
void Engine::end_uninstall() const {
  std::lock_guard lock(state_->mutex);
  state_->uninstalling = false;
}

}  // namespace orvane::installer
