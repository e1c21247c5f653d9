/*
 * Creates or opens a program file by name relative to a held folder descriptor, then keeps a
 * read-only descriptor on it for a later start. Both ways in end in hold(), which opens the name
 * and runs its checks on the resulting descriptor, so they concern the very file that is kept.
 * After a write, the device and inode numbers tie the reopened file to the one just created.
 */
#include "platform/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/errno_error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

namespace {

using posix::from_errno;

// A plain name inside the held folder.
bool usable_name(const std::string& name) noexcept {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

FsResult<ProgramFile> hold(const Folder& folder, const std::filesystem::path& path, const struct stat* written) {
  const std::string name = path.filename().native();
  if (!usable_name(name)) return std::unexpected(FsError::other);
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the fstat below then turns away; a
  // link at the name fails with ELOOP.
  UniqueFd fd(::openat(folder.handle(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(errno == ELOOP ? FsError::other : from_errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(FsError::other);
  // Only the file just written, not whatever took its name since.
  if (written != nullptr && (st.st_dev != written->st_dev || st.st_ino != written->st_ino)) {
    return std::unexpected(FsError::other);
  }
  return ProgramFile(fd.release(), path);
}

}  // namespace

ProgramFile& ProgramFile::operator=(ProgramFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    // Leaving -1 in the source keeps its destructor from closing the descriptor now owned here.
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ProgramFile::~ProgramFile() {
  if (handle_ >= 0) ::close(handle_);
}

FsResult<ProgramFile> write_program_file(const Folder& folder, const std::filesystem::path& path,
                                         std::span<const std::uint8_t> bytes) {
  const std::string name = path.filename().native();
  if (!usable_name(name)) return std::unexpected(FsError::other);
  struct stat written {};
  {
    // O_EXCL makes the open fail when the name already exists.
    UniqueFd fd(::openat(folder.handle(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) return std::unexpected(from_errno(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may be short: if 4 of 10 bytes go out, the next round starts at offset 4 with 6
      // left.
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(from_errno(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    // The identity is read while the descriptor is still open, for hold() to compare after
    // reopening by name.
    if (::fstat(fd.get(), &written) != 0) return std::unexpected(from_errno(errno));
    // A file still open for writing cannot be started (ETXTBSY): close before holding it to start.
    if (!fd.close()) return std::unexpected(FsError::other);
  }
  return hold(folder, path, &written);
}

FsResult<ProgramFile> open_program_file(const Folder& folder, const std::filesystem::path& path) {
  return hold(folder, path, nullptr);
}

bool program_file_trusted(const ProgramFile& program) {
  struct stat st {};
  // Mode 0755 passes, 0775 fails on the group write bit.
  return ::fstat(program.handle(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace orvane::platform
