#pragma once
// Flushing files to disk while more are still being written.

#include <filesystem>
#include <memory>

#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

// Takes finished files from the threads that write them and flushes them on threads of its own:
// one thread follows the files in the order they come and starts each one's write-back at once;
// the flushes wait for finish() (or for many open files), so they share the file system's commits. Writers hand a file over and go on; they wait only when a great
// many handed-over files are still open (slow disks), so open handles stay bounded.
class FileFlusher {
 public:
  FileFlusher();
  ~FileFlusher();  // waits for the files already handed over
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;

  // A written file, still open for writing; it is closed once flushed.
  void add(UniqueFd file) noexcept;
  // A folder whose entries must reach the disk too (hand it over after the files in it).
  void add_folder(const std::filesystem::path& folder) noexcept;
  // Waits until every file handed over is flushed and closed: the first failure, if any. A failure
  // also makes the flushing of the files still waiting stop early.
  FsStatus finish() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::platform
