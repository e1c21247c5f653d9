/*
 * Writes whole files through to the disk and renames one file over another durably. Writing
 * truncates in place, so a failure can leave a partial file; to keep the old content until the new
 * is complete, write under another name, then rename.
 */
#include "platform/durable_file.h"

#include "platform/fs.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvane::platform {

namespace {

// `exact`: the mode is set as given, not narrowed by the creation mask.
bool write_flushed(const std::filesystem::path& path, std::string_view data, mode_t mode, bool exact) noexcept {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return false;
  // The mode given to open counts only for a new file and is narrowed by the mask: 0600 under mask
  // 0200 becomes 0400. This sets it exactly, on an existing file too, before any data is written.
  if (exact && ::fchmod(fd.get(), mode) != 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return false;
  return fd.close();
}

}  // namespace

bool write_file_flushed(const std::filesystem::path& path, std::string_view data) noexcept {
  return write_flushed(path, data, 0600, false);
}

bool write_private_file_flushed(const std::filesystem::path& path, std::string_view data) noexcept {
  return write_flushed(path, data, 0600, true);
}

bool rename_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  // The rename itself is only durable once the folder entry is on disk.
  const auto folder = to.parent_path();
  // A bare file name has an empty parent, meaning the current folder.
  return flush_path(folder.empty() ? std::filesystem::path(".") : folder).has_value();
}

}  // namespace orvane::platform
