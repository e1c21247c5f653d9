#pragma once
// The body of a task's thread: get the package, check it, install it, record it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "installer/archive.h"
#include "installer/error.h"
#include "installer/signed_manifest.h"
#include "installer/tasks.h"

namespace orvane::installer {

void task_worker(WorkerJob job);

Status run_task(const Engine& engine, const std::string& task_id, const StoragePaths& paths, const Manifest& manifest,
                std::string_view manifest_text, std::string_view url, const CancelFlag& cancel);

// `hashed`: the package's bytes as they were hashed in memory (they match the manifest), installed
// in this process instead of reading `package_file` back; the helper still gets the file.
Status install_product(const Engine& engine, const std::string& task_id, const std::filesystem::path& data_dir,
                       const Manifest& manifest, std::string_view manifest_text,
                       const std::filesystem::path& package_file, std::optional<PackageBytes> hashed = {});

// Tests only: runs on the worker thread after its last look at the cancel flag and before the task
// moves to "installing", the window in which a cancel races the install. Empty: nothing runs.
// Builds with tests only.
void set_before_installing_for_test(std::function<void(const std::string& task_id)> hook);

// Download speed: sampled at most every 0.4 s, smoothed 0.4 new / 0.6 old.
class SpeedMeter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SpeedMeter(Clock::time_point start) : last_time_(start) {}
  // The smoothed speed after a report of `received` bytes at `now`, truncated to whole bytes/s.
  std::uint64_t report(std::uint64_t received, Clock::time_point now);

 private:
  Clock::time_point last_time_;
  std::uint64_t last_count_ = 0;
  double speed_ = 0.0;
};

}  // namespace orvane::installer
