#pragma once
// SHA-256 of a file on disk, of bytes in memory piece by piece, and of a file while it is written.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <vector>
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

// Hashes a file while it is written: the writer hands over each piece it wrote, and a thread of
// its own hashes the pieces in order, so the digest is ready soon after the last byte is written.
// The file's bytes from before (a resumed download's) are hashed first, from the file.
class FileHashFollower {
 public:
  FileHashFollower() = default;
  ~FileHashFollower();
  FileHashFollower(const FileHashFollower&) = delete;
  FileHashFollower& operator=(const FileHashFollower&) = delete;

  // From the next start() on, also keeps the file's first `size` bytes in memory: the copy is what
  // gets hashed, so take_copy() hands over exactly the bytes of the digest without reading the file
  // again. Without the memory for it, or past `size`, it only hashes.
  void keep_copy(std::uint64_t size) noexcept { keep_size_ = size; }
  // Starts over: hashes the first `existing` bytes of the file at `path` now, before the writer
  // opens it, then follows. False when it cannot (the file is short or unreadable; nothing runs).
  bool start(const std::filesystem::path& path, std::uint64_t existing) noexcept;
  // The bytes just written after the ones before; copied, so the writer may reuse its buffer.
  // Waits only while a few MiB are still waiting to be hashed.
  void feed(std::span<const std::uint8_t> bytes) noexcept;
  // Stops following and forgets what was hashed (the file is about to go or start over).
  void stop() noexcept;
  bool started() const noexcept { return thread_.joinable(); }
  // Waits until everything fed is hashed: the digest when that is `size` bytes in all;
  // "cancelled" when the flag is seen while waiting; "storage_error" otherwise, or when nothing
  // was started.
  Result<std::string> finish(std::uint64_t size, const std::atomic<bool>& cancel);
  // Once the writer fed exactly the kept size into the copy: those bytes, which stay where they
  // are until take_copy() hands them over or the follower goes; else nothing. The hash may still
  // be running over them.
  std::span<const std::uint8_t> whole_copy() noexcept;
  // After a finish() that gave the digest of exactly the kept size: the bytes it was taken from
  // (once); else nothing.
  std::unique_ptr<std::uint8_t[]> take_copy() noexcept;

 private:
  void run() noexcept;

  std::uint64_t keep_size_ = 0;
  std::unique_ptr<std::uint8_t[]> copy_;  // keep_size_ bytes while the copy is whole
  std::uint64_t copy_fed_ = 0;            // guarded by mutex_: bytes in the copy so far
  bool copy_lost_ = false;                // guarded by mutex_: pieces went past the copy
  bool copy_done_ = false;                // finish() gave the digest of the whole copy

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  Sha256 sha_;
  std::deque<std::vector<std::uint8_t>> pending_;  // guarded by mutex_
  std::vector<std::vector<std::uint8_t>> spare_;   // guarded by mutex_: buffers to reuse
  std::size_t pending_bytes_ = 0;                  // guarded by mutex_
  std::uint64_t hashed_ = 0;                       // guarded by mutex_
  bool stopping_ = false;                          // guarded by mutex_
  bool failed_ = false;                            // guarded by mutex_
};

}  // namespace orvane::installer
