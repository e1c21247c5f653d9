#include "platform/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace orvane::platform {

bool write_program_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) noexcept {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!fd) return false;
  // An emptied file keeps its old mode; the program must be runnable by its owner only.
  if (::fchmod(fd.get(), 0700) != 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // A file still open for writing cannot be executed (ETXTBSY): close before anyone starts it.
  return fd.close();
}

}  // namespace orvane::platform
