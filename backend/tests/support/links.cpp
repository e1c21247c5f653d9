#include "support/links.h"

#include <system_error>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

#include "platform/fs.h"

namespace orvane::test {

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
#ifdef _WIN32
  // The run time's create_symlink is not implemented for Windows.
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
#else
  std::error_code ec;
  if (folder) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  if (ec) return false;
#endif
  const auto meta = platform::metadata_no_follow(link);
  if (meta && meta->type == platform::EntryType::link) return true;
  (void)platform::remove_tree(link);
  return false;
}

}  // namespace orvane::test
