#include "platform/folder_claim.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace orvane::platform {

// A lock on the folder itself, not a lock file: opening a folder for reading is all it needs, so
// a copy run by another user takes part even where only the administrator may write, and nothing
// is left behind in the folder.
FsResult<HeldFile> claim_folder(const std::filesystem::path& folder) {
  auto held = Folder::open(folder);
  if (!held) return std::unexpected(held.error());
  // A duplicate shares the open folder's lock; it outlives the Folder that made it.
  const int fd = ::fcntl(held->handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(FsError::other);
  HeldFile claim(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(errno == EWOULDBLOCK ? FsError::in_use : FsError::other);
  }
  return claim;
}

}  // namespace orvane::platform
