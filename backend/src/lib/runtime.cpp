#include "lib/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane::lib {

namespace {

// Uninstall bodies hold a worker for as long as an uninstaller runs, so keep a few spare.
constexpr std::size_t kMinWorkers = 4;
constexpr std::size_t kMaxWorkers = 16;

// One per core, within bounds.
std::size_t worker_pool_size() noexcept {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers);
}

class Pool {
 public:
  bool post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (workers_ == 0) start_workers();
    if (workers_ == 0) return false;
    queue_.push_back(std::move(task));
    lock.unlock();
    ready_.notify_one();
    return true;
  }

 private:
  // Called with the lock held. A thread that cannot be started is simply missing; the next
  // post tries again only when none runs at all.
  void start_workers() {
    for (std::size_t i = 0; i < worker_pool_size(); ++i) {
      try {
        std::thread([this] { run(); }).detach();
        ++workers_;
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        task();
      } catch (...) {
        // The task boundary: a worker outlives any task.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
};

// Never destroyed: its detached workers wait on it until the process ends, and a body that
// waits for an uninstaller must not hold up the exit.
Pool& pool() {
  static auto* p = new Pool;
  return *p;
}

}  // namespace

bool spawn_task(std::function<void()> task) {
  try {
    return pool().post(std::move(task));
  } catch (...) {
    return false;
  }
}

}  // namespace orvane::lib
