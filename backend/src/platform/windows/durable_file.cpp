#include "platform/durable_file.h"

#include "platform/fs.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/win32.h"

namespace orvane::platform {

bool write_file_flushed(const std::filesystem::path& path, std::string_view data) noexcept {
  // A link at the name is replaced, never written through.
  win::Handle file(win::create_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), data.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  if (!::FlushFileBuffers(file.get())) return false;
  return ::CloseHandle(file.release()) != FALSE;
}

bool write_private_file_flushed(const std::filesystem::path& path, std::string_view data) noexcept {
  // A new file takes the access list of the folder it is made in: the user's own data folder.
  return write_file_flushed(path, data);
}

bool rename_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  if (!win::move_file(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
  // Write-through covers a move made as a copy only: the rename itself is durable once the
  // folder's entries are flushed.
  const auto folder = to.parent_path();
  return flush_path(folder.empty() ? std::filesystem::path(".") : folder).has_value();
}

}  // namespace orvane::platform
