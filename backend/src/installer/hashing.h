#pragma once
// SHA-256 of a file on disk, of bytes in memory piece by piece, and of a file while it is written.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "installer/error.h"
#include "platform/fs.h"

namespace orvane::installer {

// 64 lower-case hex digits; "cancelled" when the flag is seen before a read, "storage_error" when
// the file cannot be opened or read.
Result<std::string> sha256_file(const std::filesystem::path& path, const std::atomic<bool>& cancel);

// SHA-256 fed piece by piece. Any failure of the library makes finish() answer nothing.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes) noexcept;
  // The digest as 64 lower-case hex digits; the hash starts over afterwards.
  std::optional<std::string> finish() noexcept;
  // Forgets what was fed.
  void reset() noexcept;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool ok_ = false;
};

// Hashes a file while another thread writes it, on a thread of its own that reads (from the page
// cache) the bytes the writer reports, so the digest is ready soon after the last byte is written.
class FileHashFollower {
 public:
  FileHashFollower() = default;
  ~FileHashFollower();
  FileHashFollower(const FileHashFollower&) = delete;
  FileHashFollower& operator=(const FileHashFollower&) = delete;

  // Starts over on the file at `path` (opened for reading of its own), hashing from its first
  // byte; it already holds `available` bytes. False when it cannot follow (then nothing runs).
  bool start(const std::filesystem::path& path, std::uint64_t available) noexcept;
  // The file now holds `available` bytes from its start.
  void advance(std::uint64_t available) noexcept;
  // Stops following and forgets what was hashed (the file is about to go or start over).
  void stop() noexcept;
  bool started() const noexcept { return thread_.joinable(); }
  // Waits until `size` bytes are hashed: the digest; "cancelled" when the flag is seen while
  // waiting; "storage_error" when the file could not be read or ended early, or nothing was started.
  Result<std::string> finish(std::uint64_t size, const std::atomic<bool>& cancel);

 private:
  void run() noexcept;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  std::optional<platform::ReadFile> file_;
  Sha256 sha_;
  std::uint64_t available_ = 0;  // guarded by mutex_
  std::uint64_t hashed_ = 0;     // guarded by mutex_
  bool stopping_ = false;        // guarded by mutex_
  bool failed_ = false;          // guarded by mutex_
  bool idle_ = false;            // guarded by mutex_: the thread waits for bytes
  bool draining_ = false;        // guarded by mutex_: finish() waits, so hash what is there
};

}  // namespace orvane::installer
