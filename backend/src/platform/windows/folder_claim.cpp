#include "platform/folder_claim.h"

#include <fcntl.h>
#include <io.h>

#include "platform/windows/file_calls.h"
#include "platform/windows/win32.h"

namespace orvane::platform {

// A hidden file in the folder, opened with no sharing at all: a second opener gets a sharing
// violation. It goes when its handle closes, also when the process is ended.
FsResult<HeldFile> claim_folder(const std::filesystem::path& folder) {
  const auto meta = metadata_no_follow(folder);
  if (!meta) return std::unexpected(meta.error());
  if (meta->type != EntryType::directory) return std::unexpected(FsError::other);
  const auto path = folder / L".orvane-claim";
  // Opened as itself should a link stand there, so the deletion on close never reaches elsewhere.
  win::Handle h(win::create_file(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!h) {
    switch (::GetLastError()) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::unexpected(FsError::in_use);
      case ERROR_ACCESS_DENIED:
        return std::unexpected(FsError::access_denied);
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return std::unexpected(FsError::not_found);
      default:
        return std::unexpected(FsError::other);
    }
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_RDWR);
  if (fd < 0) return std::unexpected(FsError::other);
  (void)h.release();
  return HeldFile(fd);
}

}  // namespace orvane::platform
