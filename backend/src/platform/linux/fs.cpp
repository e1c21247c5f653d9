/*
 * File system steps on raw POSIX descriptors, each returning its outcome or an FsError made from
 * errno. The path-based functions come first; Folder then offers similar steps that take a single
 * name and resolve it against a held descriptor, so they keep working on the same folder even if
 * its path changes. Both groups share the helpers that list, walk, empty and flush a tree through
 * open folders. A file counts as in use while an exclusive flock on it is held elsewhere:
 * hold_exclusive takes such a lock, and the folder renames look for one first, except
 * rename_own_folder.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/errno_error.h"
#include "platform/utf16.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;

using posix::from_errno;

// Call it straight after the failing step: a clean-up call in between, such as close, may
// overwrite errno.
std::unexpected<FsError> last_error() noexcept { return std::unexpected(from_errno(errno)); }

using Fd = UniqueFd;

// Every folder the engine makes: writable by its owner only.
constexpr mode_t kFolderMode = 0755;
// The application's own data: its owner's alone.
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

struct DirCloser {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

Metadata to_metadata(const struct stat& st) noexcept {
  Metadata m;
  if (S_ISDIR(st.st_mode)) {
    m.type = EntryType::directory;
  } else if (S_ISREG(st.st_mode)) {
    m.type = EntryType::file;
  } else if (S_ISLNK(st.st_mode)) {
    m.type = EntryType::link;
  } else {
    m.type = EntryType::other;
  }
  m.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // The status-change time, not the modification time, so a chmod moves it too. Seconds and
  // nanoseconds become one count: 2 s and 5 ns give 2,000,000,005.
  m.changed_ns = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
                 static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
  // Device and inode together identify the object, whatever name led to it; an inode number alone
  // may repeat on another file system.
  m.device = static_cast<std::uint64_t>(st.st_dev);
  m.object = static_cast<std::uint64_t>(st.st_ino);
  return m;
}

// Names of the entries in an open folder; `dirfd` stays open.
FsResult<std::vector<std::string>> names_in(int dirfd) {
  // closedir closes the descriptor it was given, so the stream gets a duplicate. The duplicate
  // shares its read position with `dirfd`, hence the rewind below: without it, a second listing of
  // the same open folder would start at the end and find nothing.
  const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return last_error();
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dup));
  if (!dir) {
    // Saved before close, which may set errno itself. When fdopendir fails it has not taken the
    // descriptor, so that is closed by hand.
    const int err = errno;
    ::close(dup);
    return std::unexpected(from_errno(err));
  }
  ::rewinddir(dir.get());
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, and the
    // end leaves it untouched, so it must be zero beforehand.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return last_error();
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

// O_NOFOLLOW makes a link at `name` an error, so a walk is not led out of its tree by one.
int open_dir_at(int dirfd, const char* name) noexcept {
  return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Visits every entry below an open folder, depth first, never through a link. `on_file` sees each
// non-folder entry, `on_folder_done` each folder after its contents (the top one last, with an
// empty path); both get the entry's path relative to the top folder. The first failure stops the walk.
using FileVisitor =
    std::function<FsStatus(int dirfd, const std::string& name, const struct stat& st, const std::string& path)>;
using FolderVisitor = std::function<FsStatus(int fd, const std::string& path)>;

// The names are read in full before the first entry is visited. Each level keeps its folder open
// while it recurses, so the descriptors in use grow with the depth of the tree, not with its
// number of entries.
FsStatus walk(int dirfd, const FileVisitor& on_file, const FolderVisitor& on_folder_done,
              const std::string& path = {}) {
  auto names = names_in(dirfd);
  if (!names) return std::unexpected(names.error());
  // The top folder's path is empty, so its entries get no leading slash: "a" at the top, then
  // "a/b" below it.
  const std::string prefix = path.empty() ? path : path + "/";
  for (const auto& name : *names) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the listing: nothing is left to visit, so this is not a failure.
      if (errno == ENOENT) continue;
      return last_error();
    }
    if (S_ISDIR(st.st_mode)) {
      Fd sub(open_dir_at(dirfd, name.c_str()));
      if (!sub) return last_error();
      if (auto r = walk(sub.get(), on_file, on_folder_done, prefix + name); !r) return r;
    } else if (on_file) {
      if (auto r = on_file(dirfd, name, st, prefix + name); !r) return r;
    }
  }
  if (on_folder_done) return on_folder_done(dirfd, path);
  return {};
}

// Goes on after a failure to delete as much as it can, and returns the first error met. Entries
// that vanish meanwhile count as removed. The folder itself stays for the caller to remove.
FsStatus remove_contents(int dirfd) {
  auto names = names_in(dirfd);
  if (!names) return std::unexpected(names.error());
  FsStatus result;
  for (const auto& name : *names) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && result) result = last_error();
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      Fd sub(open_dir_at(dirfd, name.c_str()));
      if (!sub) {
        if (result) result = last_error();
        continue;
      }
      if (auto r = remove_contents(sub.get()); !r && result) result = r;
      // Tried even when the contents could not all be removed; it then fails because the folder is
      // not empty, and `result` keeps the earlier error, which names the cause.
      if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && result) result = last_error();
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT && result) {
      result = last_error();
    }
  }
  return result;
}

// `fd` is a descriptor of our own that is closed right after, which drops the lock taken here.
bool held_by_other(int fd) noexcept {
  // A shared lock fails exactly when someone holds the exclusive one.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  // The shared lock was granted, so no exclusive one exists. An flock belongs to the open file,
  // not to the process, so a freshly opened descriptor also meets a lock that this same process
  // took through another open.
  return false;
}

// Shared by the lock tests, the early write-back and the real reads; only the reads go on to
// finish_open_read, which clears O_NONBLOCK.
int open_read_fd(int dirfd, const char* name) noexcept {
  return ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

FsStatus flush_tree_at(const Fd& root);
FsResult<ReadFile> finish_open_read(int fd);

}  // namespace

// Describes a link itself, so a dangling link succeeds here and fails in metadata_follow.
FsResult<Metadata> metadata_no_follow(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  return to_metadata(st);
}

FsResult<Metadata> metadata_follow(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  return to_metadata(st);
}

FsResult<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  // Without O_NOFOLLOW, a link to a folder is listed as the folder it points to.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  auto names = names_in(fd.get());
  if (!names) return std::unexpected(names.error());
  std::vector<FolderEntry> out;
  out.reserve(names->size());
  for (auto& name : *names) {
    // Linux file names need not be UTF-8. Such a name is still listed, with its path but without
    // text. The copy has to be made before the name is moved into the path.
    std::optional<std::string> text;
    if (is_utf8(name)) text = name;
    out.push_back({fs::path(std::move(name)), std::move(text)});
  }
  return out;
}

// Refuses text that is not UTF-8 rather than altering it, so what it returns still names the same
// path; path_text_lossy cannot promise that.
std::optional<std::string> path_text(const fs::path& path) {
  if (!is_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::string path_text_lossy(const fs::path& path) { return utf8_lossy(path.native()); }

namespace {

// Works from the top down, one mkdir per component: for /a/b/c it tries /a, /a/b and /a/b/c.
// Folders made before a failure stay.
FsStatus create_folders_with(const fs::path& folder, mode_t mode) {
  // Each missing folder gets its mode here, not from whatever creation mask the process has.
  fs::path path;
  for (const auto& part : folder) {
    path /= part;
    if (part.empty() || part == "/" || part == "." ) continue;
    // Making first and looking only on EEXIST copes with another process that makes the same
    // folder at the same time.
    if (::mkdir(path.c_str(), mode) == 0) continue;
    if (errno != EEXIST) return last_error();
    struct stat st {};
    // stat rather than lstat: a link that leads to a folder is accepted as one, while a file in
    // the way gives FsError::exists.
    if (::stat(path.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return std::unexpected(FsError::exists);
  }
  return {};
}

}  // namespace

FsStatus create_folders(const fs::path& folder) { return create_folders_with(folder, kFolderMode); }

FsStatus create_private_folders(const fs::path& folder) { return create_folders_with(folder, kPrivateFolderMode); }

// Unlike create_folders, this fails on an existing folder and needs the parent to be there
// already.
FsStatus create_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), kFolderMode) != 0) return last_error();
  return {};
}

FsStatus remove_empty_folder(const fs::path& folder) {
  if (::rmdir(folder.c_str()) != 0) return last_error();
  return {};
}

// Succeeds when nothing is there, so it can be repeated. A link is unlinked, not followed. A
// folder is emptied first because rmdir refuses one with contents.
FsStatus remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  {
    // O_NOFOLLOW again, since the path is looked up anew: if a link took the folder's place after
    // lstat, the open fails instead of emptying the link's target.
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_error();
    if (auto r = remove_contents(fd.get()); !r) return r;
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

// Gives FsError::in_use when a regular file below `from` is found exclusively locked, and an error
// when `to` already exists.
FsStatus rename_folder(const fs::path& from, const fs::path& to) {
  {
    Fd fd(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
      const auto held = walk(
          fd.get(),
          [](int dirfd, const std::string& name, const struct stat& st, const std::string&) -> FsStatus {
            if (!S_ISREG(st.st_mode)) return {};
            Fd file(open_read_fd(dirfd, name.c_str()));
            if (file && held_by_other(file.get())) return std::unexpected(FsError::in_use);
            return {};
          },
          nullptr);
      // Only in_use stops the rename. Other walk errors, such as an unreadable sub-folder, are
      // passed over, and the rename itself then decides.
      if (!held && held.error() == FsError::in_use) return held;
    }
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These two can mean that the flag or the call is unsupported; another error is the rename's
  // real answer. EINVAL also comes from moving a folder into itself, and the plain rename below
  // then fails the same way.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without RENAME_NOREPLACE: test, then rename (the engine is the only writer here).
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(FsError::exists);
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

// On a folder this makes its entries durable, such as a name just created or renamed in it. On a
// file it covers that file, not necessarily its name in the folder.
FsStatus flush_path(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

// The files and folders of a tree are flushed by a few threads at once: each fsync mostly waits
// for the disk, and the file system joins waiting flushes into shared journal commits, so a
// bundle of thousands of small files takes a fraction of the time of one flush after another.
// Every object is still flushed by its own call, and the call returns only once all of them
// are done, so nothing that follows can reach the disk ahead of the tree's contents. (One
// syncfs would be as quick, but it waits for every other writer on the same file system too.)
FsStatus flush_tree(const fs::path& folder) {
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return last_error();
  return flush_tree_at(root);
}

namespace {

FsStatus flush_tree_at(const Fd& root) {
  // Paths relative to the root, folders included ("." is the root itself): names rather than open
  // descriptors, so a tree of thousands of folders never runs out of them.
  std::vector<std::string> targets;
  const auto collected = walk(
      root.get(),
      [&](int dirfd, const std::string& name, const struct stat& st, const std::string& path) -> FsStatus {
        // Links, FIFOs and devices get no flush of their own; their names are entries of the
        // folder, which is flushed.
        if (!S_ISREG(st.st_mode)) return {};
        // Start the file's write-back now without waiting for it: the disk then sees the whole
        // tree's data at once, and the flushes below mostly wait for work already under way.
        if (Fd file(open_read_fd(dirfd, name.c_str())); file) {
          (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        targets.push_back(path);
        return {};
      },
      [&](int, const std::string& path) -> FsStatus {
        // The walk gives the root an empty path, which openat would reject, so it is named "."
        // here. The list therefore holds at least one target.
        targets.push_back(path.empty() ? "." : path);
        return {};
      });
  if (!collected) return collected;

  std::atomic<std::size_t> next{0};
  std::atomic<int> failure{0};  // the errno of the first failed step
  // Each worker claims the next index with fetch_add, so no target is flushed twice. After a
  // failure the other workers stop before their next target.
  const auto worker = [&]() noexcept {
    while (failure.load(std::memory_order_relaxed) == 0) {
      const std::size_t i = next.fetch_add(1);
      if (i >= targets.size()) return;
      Fd fd(::openat(root.get(), targets[i].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!fd || ::fsync(fd.get()) != 0) {
        int expected = 0;
        // Stores only while `failure` is still 0, which keeps the first error. As 0 stands for no
        // failure, a zero errno is stored as EIO.
        failure.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
        return;
      }
    }
  };
  constexpr std::size_t kFlushThreads = 8;
  {
    std::vector<std::jthread> pool;
    try {
      // Starts at 1 because the calling thread works too: 3 targets give 2 extra threads, 1000
      // give 7, a lone target none.
      for (std::size_t i = 1; i < std::min(kFlushThreads, targets.size()); ++i) pool.emplace_back(worker);
    } catch (...) {
      // Fewer threads only make it slower.
    }
    // Gets the work done even if no thread could be started. The pool joins its threads at the end
    // of this block, before `failure` is read and while `targets` still exists.
    worker();
  }
  if (const int err = failure.load(); err != 0) return std::unexpected(from_errno(err));
  return {};
}

}  // namespace

// Starts the writing without making anything durable, so a flush is still needed. A length of 0
// means through the end of the file.
void start_write_back(int fd) noexcept { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

std::size_t open_files_limit() noexcept {
  rlimit limit{};
  // An unlimited or unreadable limit becomes 1024, so callers get a finite number.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<std::size_t>(limit.rlim_cur);
}

FsStatus flush_file(int fd) noexcept {
  if (::fsync(fd) != 0) return last_error();
  return {};
}

bool file_held(const fs::path& path) {
  Fd fd(open_read_fd(AT_FDCWD, path.c_str()));
  // A file that cannot be opened, a missing one included, counts as held, since its lock cannot be
  // tested.
  if (!fd) return true;
  return held_by_other(fd.get());
}

// Closes the descriptor owned so far and leaves -1 in the source, so that one object closes each
// descriptor. Without the self test, moving an object onto itself would close its own file.
ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

// May return fewer bytes than asked; 0 means the end of the file, or an empty `out`. A call
// interrupted by a signal is tried again.
FsResult<std::size_t> ReadFile::read(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

// pread leaves the position used by read() alone, so the two can be mixed.
FsResult<std::size_t> ReadFile::read_at(std::span<std::uint8_t> out, std::uint64_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

// Asks the open descriptor, so the answer concerns the file being read even if its path now names
// another.
FsResult<Metadata> ReadFile::metadata() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  return to_metadata(st);
}

FsResult<ReadFile> open_read(const fs::path& path) {
  const int fd = open_read_fd(AT_FDCWD, path.c_str());
  if (fd < 0) return last_error();
  return finish_open_read(fd);
}

namespace {

FsResult<ReadFile> finish_open_read(int fd) {
  // Owns `fd` from here on, so each early return below closes it, after last_error() has read
  // errno. Callers must not close it themselves.
  ReadFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(FsError::other);
  // Back to blocking reads; the non-blocking open only kept a FIFO from stalling us.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

}  // namespace

// O_EXCL makes an existing name an error, even a dangling link, so no file is overwritten. The
// caller owns the returned descriptor and must close it.
FsResult<int> create_new_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  return fd;
}

FsStatus write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // write may take only a part: if it accepts 6 of 10 bytes, the next round sends the other 4.
    // Bytes written before an error stay in the file.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Closing the old descriptor also gives up its lock, unless a duplicate still shares it.
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Fails at once instead of waiting when the lock is taken. The lock is advisory: it is seen by
// code that asks, such as file_held and the rename tests, and does not block ordinary reads or
// writes.
FsResult<HeldFile> hold_exclusive(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  HeldFile held(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return last_error();
  return held;
}


// ---- Steps relative to a held folder ---------------------------------------------------------

namespace {

// Keeps a Folder step inside its folder: no separator and no way up. A NUL is refused because
// c_str() would end there, so "a\0b" would be used as "a".
bool is_single_name(std::string_view name) noexcept {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A sub-folder of an open folder, never through a link: a link (or anything not a folder) is
// FsError::other, a missing name FsError::not_found.
FsResult<Fd> open_sub_folder(int dirfd, const std::string& name) {
  Fd fd(open_dir_at(dirfd, name.c_str()));
  if (fd) return fd;
  const int err = errno;
  if (err == ELOOP || err == ENOTDIR) return std::unexpected(FsError::other);
  return std::unexpected(from_errno(err));
}

FsResult<Fd> open_or_make_sub_folder(int dirfd, const std::string& name) {
  auto fd = open_sub_folder(dirfd, name);
  if (fd || fd.error() != FsError::not_found) return fd;
  // EEXIST is accepted because another process may have made the folder since the failed open. The
  // second open settles it and still refuses a link or a file at the name.
  if (::mkdirat(dirfd, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return last_error();
  return open_sub_folder(dirfd, name);
}

// Walks '/'-separated components from an open folder; "." and empty steps are skipped, ".." refused.
FsResult<Fd> walk_components(Fd start, std::string_view path, bool create) {
  Fd current = std::move(start);
  std::size_t pos = 0;
  // A final empty step is harmless: "/a//b/" splits into "", "a", "", "b" and "", and only a and b
  // are opened.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string part(path.substr(pos, end - pos));
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(FsError::other);
    // Each step is opened relative to the folder just reached, so a link in the middle of the path
    // is refused too. With `create`, folders made before a failing step stay.
    auto next = create ? open_or_make_sub_folder(current.get(), part) : open_sub_folder(current.get(), part);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return current;
}

// Starts at / and opens one component at a time, since O_NOFOLLOW on a single open would guard
// only the last one.
FsResult<Folder> open_absolute(const fs::path& path, bool create) {
  if (!path.is_absolute()) return std::unexpected(FsError::other);
  Fd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return last_error();
  auto fd = walk_components(std::move(root), path.native(), create);
  if (!fd) return std::unexpected(fd.error());
  // Ownership passes to the Folder: the Fd has to let go, or the descriptor would be closed twice.
  const int raw = fd->get();
  (void)fd->release();
  return Folder(raw);
}

// in_use is the visitor's signal to end the walk at the first held file; another walk error counts
// as not held.
bool any_file_held(int dirfd) {
  const auto held = walk(
      dirfd,
      [](int parent, const std::string& name, const struct stat& st, const std::string&) -> FsStatus {
        if (!S_ISREG(st.st_mode)) return {};
        Fd file(open_read_fd(parent, name.c_str()));
        if (file && held_by_other(file.get())) return std::unexpected(FsError::in_use);
        return {};
      },
      nullptr);
  return !held && held.error() == FsError::in_use;
}

}  // namespace

// The parent goes through Folder::open, so links are refused in the whole path, file name
// included. The path must be absolute, and one ending in a slash has no file name and is refused.
FsResult<ReadFile> open_read_no_links(const fs::path& path) {
  const auto name = path.filename();
  if (name.empty()) return std::unexpected(FsError::other);
  auto parent = Folder::open(path.parent_path());
  if (!parent) return std::unexpected(parent.error());
  return parent->open_read(name.native());
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) ::close(handle_);
}

FsResult<Folder> Folder::open(const fs::path& path) { return open_absolute(path, false); }

FsResult<Folder> Folder::open_creating(const fs::path& path) { return open_absolute(path, true); }

FsResult<Folder> Folder::open_folder(std::string_view name) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  auto fd = open_sub_folder(handle_, std::string(name));
  if (!fd) return std::unexpected(fd.error());
  const int raw = fd->get();
  (void)fd->release();
  return Folder(raw);
}

// The name must be new: an existing folder is an error, not reused.
FsResult<Folder> Folder::create_folder(std::string_view name) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  const std::string text(name);
  if (::mkdirat(handle_, text.c_str(), kFolderMode) != 0) return last_error();
  return open_folder(name);
}

FsResult<Folder> Folder::open_folders_creating(std::string_view relative) const {
  // walk_components consumes the descriptor it starts from, so it gets a duplicate and handle_
  // stays open. An empty path or "." gives a new Folder on the same folder.
  const int dup = ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return last_error();
  auto fd = walk_components(Fd(dup), relative, true);
  if (!fd) return std::unexpected(fd.error());
  const int raw = fd->get();
  (void)fd->release();
  return Folder(raw);
}

FsResult<Metadata> Folder::metadata(std::string_view name) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  struct stat st {};
  if (::fstatat(handle_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return to_metadata(st);
}

// Works on the handle, so it describes the held folder even after a rename.
FsResult<Metadata> Folder::own_metadata() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return last_error();
  return to_metadata(st);
}

FsResult<std::vector<FolderEntry>> Folder::list() const {
  auto names = names_in(handle_);
  if (!names) return std::unexpected(names.error());
  std::vector<FolderEntry> out;
  out.reserve(names->size());
  for (auto& name : *names) {
    std::optional<std::string> text;
    if (is_utf8(name)) text = name;
    out.push_back({fs::path(std::move(name)), std::move(text)});
  }
  return out;
}

FsStatus Folder::rename_folder(std::string_view from, const Folder& to_parent, std::string_view to) const {
  if (!is_single_name(from) || !is_single_name(to)) return std::unexpected(FsError::other);
  const std::string source(from);
  // Opened only to look for held files. If that fails, say because `from` is missing, the rename
  // below reports the outcome.
  if (Fd fd(open_dir_at(handle_, source.c_str())); fd && any_file_held(fd.get())) {
    return std::unexpected(FsError::in_use);
  }
  return rename_own_folder(from, to_parent, to);
}

// Skips the search for held files, so a lock below `from`, even one of the caller's own, does not
// stop it.
FsStatus Folder::rename_own_folder(std::string_view from, const Folder& to_parent, std::string_view to) const {
  if (!is_single_name(from) || !is_single_name(to)) return std::unexpected(FsError::other);
  const std::string source(from), target(to);
  if (::renameat2(handle_, source.c_str(), to_parent.handle_, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  struct stat st {};
  // Not following links matters here: a dangling link at the target also counts as existing.
  if (::fstatat(to_parent.handle_, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::unexpected(FsError::exists);
  }
  if (::renameat(handle_, source.c_str(), to_parent.handle_, target.c_str()) != 0) return last_error();
  return {};
}

// The folder is emptied through its own descriptor and then removed by name from the held parent;
// a missing name counts as done.
FsStatus Folder::remove_tree(std::string_view name) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  const std::string text(name);
  struct stat st {};
  if (::fstatat(handle_, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(handle_, text.c_str(), 0) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  {
    Fd fd(open_dir_at(handle_, text.c_str()));
    if (!fd) return last_error();
    if (auto r = remove_contents(fd.get()); !r) return r;
  }
  if (::unlinkat(handle_, text.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

FsStatus Folder::remove_empty_folder(std::string_view name) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  // A missing folder is an error here, whereas remove_tree and remove_file accept a missing name.
  if (::unlinkat(handle_, std::string(name).c_str(), AT_REMOVEDIR) != 0) return last_error();
  return {};
}

FsStatus Folder::remove_file(std::string_view name) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  if (::unlinkat(handle_, std::string(name).c_str(), 0) != 0 && errno != ENOENT) return last_error();
  return {};
}

FsResult<int> Folder::create_new_file(std::string_view name) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  const int fd = ::openat(handle_, std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  return fd;
}

// The name must be new. Bytes written before a failure stay in the file, and nothing is flushed
// here, so data that must survive a crash needs a flush as well.
FsStatus Folder::write_new_file(std::string_view name, std::string_view data) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  Fd fd(::openat(handle_, std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 kPrivateFileMode));
  if (!fd) return last_error();
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so its result belongs to the
  // write.
  if (!fd.close()) return last_error();
  return {};
}

// With `fresh`, a file at the name is unlinked and a new one made; otherwise the file must exist.
// Writing continues at the end: a 120-byte file gives position and size 120, a fresh one 0.
FsResult<Folder::WriteFile> Folder::open_own_file(std::string_view name, bool fresh) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  const std::string text(name);
  if (fresh && ::unlinkat(handle_, text.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  // O_EXCL after the unlink: if something reappears at the name, the open fails rather than taking
  // it over.
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (fresh ? O_CREAT | O_EXCL : 0);
  Fd fd(::openat(handle_, text.c_str(), flags, kPrivateFileMode));
  if (!fd) {
    // A link at the name: not ours to write through.
    if (errno == ELOOP) return std::unexpected(FsError::other);
    return last_error();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  // Checked on what was opened, not on the name: a hard link to someone's file, or a file of
  // someone else's put here, is never written to.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return std::unexpected(FsError::other);
  const int file_flags = ::fcntl(fd.get(), F_GETFL);
  if (file_flags < 0 || ::fcntl(fd.get(), F_SETFL, file_flags & ~O_NONBLOCK) != 0) return last_error();
  if (::lseek(fd.get(), 0, SEEK_END) < 0) return last_error();
  return WriteFile{fd.release(), static_cast<std::uint64_t>(st.st_size)};
}

// Making or removing entries needs both write and search permission. AT_EMPTY_PATH makes the empty
// name mean the held folder itself, and a failed call reads as not writable.
bool Folder::writable() const {
  // Effective ids, so a process acting with someone else's rights asks for theirs.
  return ::faccessat(handle_, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
}

FsResult<ReadFile> Folder::open_read(std::string_view name) const {
  if (!is_single_name(name)) return std::unexpected(FsError::other);
  const int fd = open_read_fd(handle_, std::string(name).c_str());
  if (fd < 0) return last_error();
  return finish_open_read(fd);
}

// Call it after creating, renaming or removing a name here; the files' contents need their own
// flush.
FsStatus Folder::flush() const {
  if (::fsync(handle_) != 0) return last_error();
  return {};
}

FsStatus Folder::flush_tree() const {
  // The Fd passed on closes what it holds, so it gets a duplicate and handle_ stays usable.
  const int dup = ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return last_error();
  return flush_tree_at(Fd(dup));
}

}  // namespace orvane::platform
