#include "platform/file_flusher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace orvane::platform {

namespace {

// Each flush mostly waits for the disk, and the file system joins flushes that wait at the same
// time into shared commits; so several wait at once, costing sleeping threads only.
constexpr std::size_t kFlushThreads = 16;
// Handed-over files still open, at most: half of what the process may hold, within these
// bounds; beyond it add() waits for one to be done.
constexpr std::size_t kMinOpen = 64;
constexpr std::size_t kMaxOpen = 4096;

std::size_t open_budget() noexcept { return std::clamp(open_files_limit() / 2, kMinOpen, kMaxOpen); }

using Item = std::variant<UniqueFd, std::filesystem::path>;

FsStatus flush_item(Item& item) noexcept {
  if (auto* folder = std::get_if<std::filesystem::path>(&item)) return flush_path(*folder);
  auto& file = std::get<UniqueFd>(item);
  auto flushed = flush_file(file.get());
  if (!file.close() && flushed) flushed = std::unexpected(FsError::other);
  return flushed;
}

}  // namespace

struct FileFlusher::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> arrived;  // not yet kicked
  std::deque<Item> kicked;   // write-back started, flush pending
  std::size_t open = 0;      // handed over and not yet done
  const std::size_t max_open = open_budget();
  const std::size_t flush_early = max_open / 4 * 3;
  bool closing = false;      // no more files will come
  bool follower_done = false;
  std::optional<FsError> failure;  // the first one
  std::thread follower;
  std::vector<std::thread> flushers;

  void follow() noexcept {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return closing || !arrived.empty(); });
      if (arrived.empty()) break;  // closing, nothing left
      Item item = std::move(arrived.front());
      arrived.pop_front();
      lock.unlock();
      // Starts the write-back without waiting for it; may block while the device is busy, which
      // is why it happens here and not on the writers' threads.
      if (auto* file = std::get_if<UniqueFd>(&item)) start_write_back(file->get());
      lock.lock();
      kicked.push_back(std::move(item));
      changed.notify_all();
    }
    follower_done = true;
    changed.notify_all();
  }

  void flush() noexcept {
    std::unique_lock lock(mutex);
    for (;;) {
      // Flushes wait until the writers are done, or until most of the budget is open: a flush
      // while files are still being created makes the journal commit for it and again for the
      // files after it, while flushes after the last file share one commit (and by then most
      // write-backs, started as each file came, are done).
      changed.wait(lock, [&] { return follower_done || (!kicked.empty() && (closing || open >= flush_early)); });
      if (kicked.empty()) return;
      Item item = std::move(kicked.front());
      kicked.pop_front();
      const bool skip = failure.has_value();
      lock.unlock();
      FsStatus done;
      if (skip) {
        // Once one flush failed the outcome is known: the rest are only closed.
        if (auto* file = std::get_if<UniqueFd>(&item)) file->close();
      } else {
        done = flush_item(item);
      }
      lock.lock();
      if (!done && !failure) failure = done.error();
      --open;
      changed.notify_all();
    }
  }
};

FileFlusher::FileFlusher() : state_(std::make_unique<State>()) {
  State& s = *state_;
  try {
    s.follower = std::thread([&s] { s.follow(); });
    for (std::size_t i = 0; i < kFlushThreads; ++i) s.flushers.emplace_back([&s] { s.flush(); });
  } catch (...) {
    // Fewer threads only make it slower; with no follower or no flusher at all, add() flushes on
    // the caller's thread.
  }
}

FileFlusher::~FileFlusher() { (void)finish(); }

namespace {

// Without helper threads: flush at once, on the caller's thread.
void flush_here(std::mutex& mutex, std::optional<FsError>& failure, Item item) noexcept {
  auto done = flush_item(item);
  std::lock_guard lock(mutex);
  if (!done && !failure) failure = done.error();
}

}  // namespace

void FileFlusher::add(UniqueFd file) noexcept {
  State& s = *state_;
  if (!file) return;
  if (!s.follower.joinable() || s.flushers.empty()) return flush_here(s.mutex, s.failure, std::move(file));
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.open < s.max_open; });
  ++s.open;
  s.arrived.emplace_back(std::move(file));
  s.changed.notify_all();
}

void FileFlusher::add_folder(const std::filesystem::path& folder) noexcept {
  State& s = *state_;
  try {
    Item item(folder);
    if (!s.follower.joinable() || s.flushers.empty()) return flush_here(s.mutex, s.failure, std::move(item));
    std::lock_guard lock(s.mutex);
    ++s.open;
    s.arrived.push_back(std::move(item));
  } catch (...) {
    std::lock_guard lock(s.mutex);
    if (!s.failure) s.failure = FsError::other;
    return;
  }
  s.changed.notify_all();
}

FsStatus FileFlusher::finish() noexcept {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.closing = true;
  }
  s.changed.notify_all();
  if (s.follower.joinable()) s.follower.join();
  {
    // Without a follower nothing else ends the flushers' wait.
    std::lock_guard lock(s.mutex);
    s.follower_done = true;
  }
  s.changed.notify_all();
  for (auto& t : s.flushers) {
    if (t.joinable()) t.join();
  }
  std::lock_guard lock(s.mutex);
  if (s.failure) return std::unexpected(*s.failure);
  return {};
}

}  // namespace orvane::platform
