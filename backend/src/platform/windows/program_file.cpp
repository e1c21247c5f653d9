#include "platform/program_file.h"

#include <fcntl.h>
#include <io.h>

#include "platform/windows/file_calls.h"
#include "platform/windows/win32.h"

namespace orvane::platform {

namespace {

HANDLE folder_handle(const Folder& folder) noexcept {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(folder.handle()));
}

// Held for reading with read sharing only: while the engine holds it, nobody can change,
// rename or delete the file, and starting it (which opens it for execution) still works.
// Opened by its name inside the held folder, so a folder swapped in at the path meanwhile is
// never the one looked in.
FsResult<ProgramFile> hold(const Folder& folder, const std::filesystem::path& path,
                           const BY_HANDLE_FILE_INFORMATION* written) {
  win::Handle h(win::open_relative(folder_handle(folder), path.filename().native(), GENERIC_READ, FILE_SHARE_READ,
                                   win::kOpenExisting, win::kNonDirectoryFile | win::kOpenReparsePoint));
  if (!h) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::unexpected(FsError::not_found);
    if (err == ERROR_ACCESS_DENIED) return std::unexpected(FsError::access_denied);
    return std::unexpected(FsError::other);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info) || ::GetFileType(h.get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return std::unexpected(FsError::other);
  }
  // Only the file just written, not whatever took its name since.
  if (written != nullptr && (info.nFileIndexHigh != written->nFileIndexHigh ||
                             info.nFileIndexLow != written->nFileIndexLow ||
                             info.dwVolumeSerialNumber != written->dwVolumeSerialNumber)) {
    return std::unexpected(FsError::other);
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_RDONLY);
  if (fd < 0) return std::unexpected(FsError::other);
  (void)h.release();
  return ProgramFile(fd, path);
}

}  // namespace

ProgramFile& ProgramFile::operator=(ProgramFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::_close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ProgramFile::~ProgramFile() {
  if (handle_ >= 0) ::_close(handle_);
}

// Windows starts any file of the program format; no mark is needed, only that the file is closed
// for writing. The held folder keeps the path's folder from being replaced meanwhile.
FsResult<ProgramFile> write_program_file(const Folder& folder, const std::filesystem::path& path,
                                         std::span<const std::uint8_t> bytes) {
  if (!folder || path.filename().empty()) return std::unexpected(FsError::other);
  BY_HANDLE_FILE_INFORMATION written{};
  {
    // A new name only: anything there, a link included, fails, so nothing is written through a link.
    win::Handle file(win::open_relative(folder_handle(folder), path.filename().native(), GENERIC_WRITE, 0,
                                        win::kCreateNew, win::kNonDirectoryFile));
    if (!file) return std::unexpected(::GetLastError() == ERROR_ACCESS_DENIED ? FsError::access_denied : FsError::other);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD count = 0;
      if (!::WriteFile(file.get(), bytes.data() + done, chunk, &count, nullptr) || count == 0) {
        return std::unexpected(FsError::other);
      }
      done += count;
    }
    if (!::GetFileInformationByHandle(file.get(), &written)) return std::unexpected(FsError::other);
    if (::CloseHandle(file.release()) == FALSE) return std::unexpected(FsError::other);
  }
  return hold(folder, path, &written);
}

FsResult<ProgramFile> open_program_file(const Folder& folder, const std::filesystem::path& path) {
  if (!folder || path.filename().empty()) return std::unexpected(FsError::other);
  return hold(folder, path, nullptr);
}

// Who may change a file in the program files folders is its access list, inherited from the
// folder that folder_chain_trusted checked; the file itself only has to be a plain file.
bool program_file_trusted(const ProgramFile& program) { return program.handle() >= 0; }

}  // namespace orvane::platform
