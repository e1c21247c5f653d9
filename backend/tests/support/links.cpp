/*
 * Makes links and pipes for tests and tells whether this system supports them and names outside
 * Unicode. The probes for links and names try the real thing in a temporary folder and keep the
 * answer for the process; the one for pipes is settled at compile time.
 */
#include "support/links.h"

#include <system_error>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <fstream>

#include "platform/fs.h"
#include "support/native_name.h"
#include "support/test_roots.h"

namespace orvane::test {

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
#ifdef _WIN32
  // The run time's create_symlink is not implemented for Windows.
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // The Windows call takes the link first and the target second, the reverse of this function.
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
  // Examines the entry itself, so a link whose target is absent still passes. Anything not
  // reported as a link is removed again, leaving the path free.
  const auto meta = platform::metadata_no_follow(link);
  if (meta && meta->type == platform::EntryType::link) return true;
  (void)platform::remove_tree(link);
  return false;
}

bool links_usable() {
  static const bool usable = [] {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "target");
    return make_symlink(dir.path() / "target", dir.path() / "link", true);
  }();
  return usable;
}

bool make_fifo(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  // Also false when something already exists at the path.
  return ::mkfifo(path.c_str(), 0644) == 0;
#endif
}

bool fifos_usable() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

bool non_unicode_names_usable() {
  static const bool usable = [] {
    TempDir dir;
    const auto file = dir.path() / non_unicode_name("bad", "name");
    // A failed creation is not checked here; it shows up as an empty listing below.
    std::ofstream(file) << "x";
    const auto listed = platform::list_folder(dir.path());
    // The name must come back unchanged, so a system that replaces the odd unit counts as
    // unusable.
    return listed && listed->size() == 1 && listed->front().name == file.filename();
  }();
  return usable;
}

}  // namespace orvane::test
