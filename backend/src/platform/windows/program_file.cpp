#include "platform/program_file.h"

#include "platform/windows/file_calls.h"
#include "platform/windows/win32.h"

namespace orvane::platform {

// Windows starts any file of the program format; no mark is needed, only that the file is closed.
bool write_program_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) noexcept {
  // A link at the name is replaced, never written through.
  win::Handle file(win::create_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return ::CloseHandle(file.release()) != FALSE;
}

}  // namespace orvane::platform
