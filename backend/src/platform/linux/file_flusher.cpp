#include "platform/file_flusher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::platform {

namespace {

// Each fsync mostly waits for the disk, and the file system joins flushes that wait at the same
// time into shared journal commits; so several wait at once, costing sleeping threads only.
constexpr std::size_t kFlushThreads = 16;
// Handed-over files still open, at most; beyond it add() waits for one to be done.
constexpr std::size_t kMaxOpen = 512;

FsError from_errno(int err) noexcept {
  switch (err) {
    case ENOENT: return FsError::not_found;
    case EACCES:
    case EPERM: return FsError::access_denied;
    default: return FsError::other;
  }
}

}  // namespace

struct FileFlusher::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<UniqueFd> arrived;  // not yet kicked
  std::deque<UniqueFd> kicked;   // write-back started, flush pending
  std::size_t open = 0;          // handed over and not yet closed
  bool closing = false;          // no more files will come
  int failure = 0;               // errno of the first failure
  std::thread follower;
  std::vector<std::thread> flushers;

  void follow() noexcept {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return closing || !arrived.empty(); });
      if (arrived.empty()) return;  // closing, nothing left
      UniqueFd fd = std::move(arrived.front());
      arrived.pop_front();
      lock.unlock();
      // Starts the write-back without waiting for it; may block while the device is busy, which
      // is why it happens here and not on the writers' threads.
      (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      lock.lock();
      kicked.push_back(std::move(fd));
      changed.notify_all();
    }
  }

  void flush() noexcept {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !kicked.empty() || (closing && arrived.empty() && !follower_running()); });
      if (kicked.empty()) return;
      UniqueFd fd = std::move(kicked.front());
      kicked.pop_front();
      const bool skip = failure != 0;
      lock.unlock();
      int err = 0;
      if (!skip && ::fsync(fd.get()) != 0) err = errno != 0 ? errno : EIO;
      if (!fd.close() && err == 0 && !skip) err = errno != 0 ? errno : EIO;
      lock.lock();
      if (err != 0 && failure == 0) failure = err;
      --open;
      changed.notify_all();
    }
  }

  bool follower_done = false;
  bool follower_running() const noexcept { return !follower_done; }
};

FileFlusher::FileFlusher() : state_(std::make_unique<State>()) {
  State& s = *state_;
  try {
    s.follower = std::thread([&s] {
      s.follow();
      std::lock_guard lock(s.mutex);
      s.follower_done = true;
      s.changed.notify_all();
    });
  } catch (...) {
    s.follower_done = true;
  }
  try {
    for (std::size_t i = 0; i < kFlushThreads; ++i) s.flushers.emplace_back([&s] { s.flush(); });
  } catch (...) {
    // Fewer threads only make it slower; with none at all, add() flushes on the caller's thread.
  }
}

FileFlusher::~FileFlusher() { (void)finish(); }

void FileFlusher::add(UniqueFd file) noexcept {
  State& s = *state_;
  if (!file) return;
  if (!s.follower.joinable() || s.flushers.empty()) {
    // No helper threads: flush here, in order.
    int err = 0;
    if (::fsync(file.get()) != 0) err = errno != 0 ? errno : EIO;
    if (!file.close() && err == 0) err = errno != 0 ? errno : EIO;
    std::lock_guard lock(s.mutex);
    if (err != 0 && s.failure == 0) s.failure = err;
    return;
  }
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.open < kMaxOpen; });
  ++s.open;
  s.arrived.push_back(std::move(file));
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
  for (auto& t : s.flushers) {
    if (t.joinable()) t.join();
  }
  std::lock_guard lock(s.mutex);
  if (s.failure != 0) return std::unexpected(from_errno(s.failure));
  return {};
}

}  // namespace orvane::platform
