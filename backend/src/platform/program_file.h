#pragma once
// Program files that the engine starts on someone's behalf (a product's setup program, its
// uninstaller): held open from the moment they are written or checked until they are started,
// so what starts is that very file, whatever happens to its name meanwhile.

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "platform/fs.h"

namespace orvane::platform {

class ProgramFile {
 public:
  ProgramFile() = default;
  // Takes ownership of `handle` (a file descriptor on Linux, a C run-time descriptor on Windows).
  ProgramFile(int handle, std::filesystem::path path) noexcept : handle_(handle), path_(std::move(path)) {}
  ProgramFile(ProgramFile&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
  ProgramFile& operator=(ProgramFile&& other) noexcept;
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;
  ~ProgramFile();

  int handle() const noexcept { return handle_; }
  // Where it was written or found (what the program sees as its own name).
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  int handle_ = -1;
  std::filesystem::path path_;
};

// Creates the file `path` in `folder`, which is held open on the path's parent (never through a
// link, never over anything there), writes `bytes`, closes it for writing and holds it for
// starting. On Linux it is runnable by its owner only.
FsResult<ProgramFile> write_program_file(const Folder& folder, const std::filesystem::path& path,
                                         std::span<const std::uint8_t> bytes);

// Holds the existing regular file `path` of the held `folder` (its parent), not through a link.
FsResult<ProgramFile> open_program_file(const Folder& folder, const std::filesystem::path& path);

// Whether the held file is one that only the administrator can change: on Linux owned by root
// and writable by neither group nor others. On Windows a file in a checked folder takes its
// rights from that folder, so holding it as a plain file (no reparse point) is what is asked.
bool program_file_trusted(const ProgramFile& program);

}  // namespace orvane::platform
