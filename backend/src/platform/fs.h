#pragma once
// File-system steps the engine needs beyond std::filesystem: link-aware metadata, folder renames
// that never replace, flushing, link-safe tree removal, and "held open" detection.
//
// On Linux a symbolic link stands for a name-surrogate reparse point, and an exclusive flock()
// stands for a file held open without delete sharing (hold_exclusive): folders holding such a
// file cannot be renamed, as on Windows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::platform {

enum class FsError : std::uint8_t {
  not_found,      // the path, or a folder on it, does not exist
  access_denied,  // the system refused access
  exists,         // the target name is taken (or a folder is not empty)
  in_use,         // a file is held open by someone else
  other,
};

template <class T>
using FsResult = std::expected<T, FsError>;
using FsStatus = FsResult<void>;

enum class EntryType : std::uint8_t { directory, file, link, other };

struct Metadata {
  EntryType type = EntryType::other;
  std::uint64_t size = 0;
  std::uint64_t changed_ns = 0;  // last change of the entry itself (a rename counts)
  // Which file-system object this is: equal pairs name the same object (on Windows, within one
  // volume: `device` stays 0 there).
  std::uint64_t device = 0;
  std::uint64_t object = 0;
};

// lstat: a link is reported as a link.
FsResult<Metadata> metadata_no_follow(const std::filesystem::path& path);
// stat: links are followed.
FsResult<Metadata> metadata_follow(const std::filesystem::path& path);

struct FolderEntry {
  std::filesystem::path name;       // the entry's name as the system gives it
  std::optional<std::string> text;  // the name as UTF-8 text; nothing when it is not valid Unicode
};
// The entries of a folder ("." and ".." left out), in the order the system lists them.
FsResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// The path that UTF-8 text names (decoded as UTF-8 on every system; a plain std::string is taken
// in the system's narrow code page on Windows).
inline std::filesystem::path path_from_text(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A path as UTF-8 text; nothing when it is not valid Unicode.
std::optional<std::string> path_text(const std::filesystem::path& path);
// A path as UTF-8 text with what is not valid Unicode replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// Creates the folder and its missing ancestors (each with owner-only write rights); an existing
// folder is fine.
FsStatus create_folders(const std::filesystem::path& folder);
// Like create_folders, for the application's own data: each missing folder is private to its
// owner (0700 on Linux) whatever the process's creation mask.
FsStatus create_private_folders(const std::filesystem::path& folder);
// Creates this one folder; FsError::exists when something is there.
FsStatus create_folder(const std::filesystem::path& folder);
FsStatus remove_empty_folder(const std::filesystem::path& folder);
// Removes a file, a link (never what it points to) or a folder with everything below it.
// A missing path is no failure.
FsStatus remove_tree(const std::filesystem::path& path);

// Renames a folder without ever replacing what is at `to` (FsError::exists). FsError::in_use when
// a file below `from` is held open without delete sharing.
FsStatus rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes the file's, or the folder's own, data through to the disk.
FsStatus flush_path(const std::filesystem::path& path);
// Flushes every file and folder below `folder` and the folder itself; links are not followed.
FsStatus flush_tree(const std::filesystem::path& folder);
// Lets the system start writing an open file's data to the disk now, without waiting for it: a
// hint only (nothing is promised until a flush), so a later flush_tree has less left to wait for.
void start_write_back(int fd) noexcept;
// Writes an open file's data and size through to the disk (the descriptor is open for writing).
FsStatus flush_file(int fd) noexcept;
// How many files this process may hold open at once.
std::size_t open_files_limit() noexcept;

// True when the file cannot be opened for reading with full sharing right now, or is held open
// without delete sharing by someone else.
bool file_held(const std::filesystem::path& path);

// A file opened for reading; closes on destruction.
class ReadFile {
 public:
  ReadFile() = default;
  explicit ReadFile(int fd) noexcept : fd_(fd) {}
  ReadFile(ReadFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  // Bytes read, 0 at the end.
  FsResult<std::size_t> read(std::span<std::uint8_t> out);
  // Bytes read at `offset`, 0 at the end; leaves the read position alone, so threads may share it.
  FsResult<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const;
  FsResult<Metadata> metadata() const;

 private:
  int fd_ = -1;
};
// Opens a regular file for reading without following a final link and without blocking on
// special files; anything but a regular file is FsError::other.
FsResult<ReadFile> open_read(const std::filesystem::path& path);

// Creates a new file for writing (FsError::exists when anything, a link included, has the name),
// in binary mode. The descriptor is the platform's file descriptor; close it through UniqueFd.
FsResult<int> create_new_file(const std::filesystem::path& path);
// Writes every byte to an open descriptor.
FsStatus write_all(int fd, std::span<const std::uint8_t> data);

// Holds a file open without delete sharing until destroyed (the Linux stand-in: an exclusive
// flock). Tests and test stand-ins of other programs use it.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(int fd) noexcept : fd_(fd) {}
  HeldFile(HeldFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

 private:
  int fd_ = -1;
};
FsResult<HeldFile> hold_exclusive(const std::filesystem::path& path);

// Opens a regular file for reading like open_read, but never through a link at any component of
// the path; a link anywhere is FsError::other.
FsResult<ReadFile> open_read_no_links(const std::filesystem::path& path);

// ---- Steps relative to a folder held open ----------------------------------------------------
// A folder held open by its handle. Every step through it is relative to the handle and never
// follows a link: a folder that is renamed, or replaced by a link, after it was opened cannot
// redirect what is done through it. Names are single path components. Folders created here get
// owner-only write rights (0755 on Linux) whatever the process's creation mask. On Windows the
// held folder does not share delete: nobody else can rename or remove it while it is held, and
// this process renames or removes a folder it holds through that handle.
class Folder {
 public:
  // The system's handle: a file descriptor on Linux.
  using Handle = int;

  Folder() = default;
  explicit Folder(Handle handle) noexcept : handle_(handle) {}
  Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Opens an absolute path; a link at any component, or something not a folder, is FsError::other.
  static FsResult<Folder> open(const std::filesystem::path& path);
  // The same, creating the missing components on the way.
  static FsResult<Folder> open_creating(const std::filesystem::path& path);

  // A folder inside this one (a link there is FsError::other).
  FsResult<Folder> open_folder(std::string_view name) const;
  // Creates a new folder inside this one and opens it; FsError::exists when the name is taken.
  FsResult<Folder> create_folder(std::string_view name) const;
  // The folder at a '/'-separated relative path below this one, creating missing folders.
  FsResult<Folder> open_folders_creating(std::string_view relative) const;
  // The entry `name`, links not followed.
  FsResult<Metadata> metadata(std::string_view name) const;
  // The held folder itself.
  FsResult<Metadata> own_metadata() const;
  FsResult<std::vector<FolderEntry>> list() const;
  // Like rename_folder, between names of held folders.
  FsStatus rename_folder(std::string_view from, const Folder& to_parent, std::string_view to) const;
  // The same for a folder this process just filled, whose files nobody else has reason to hold:
  // where the system does not refuse the rename itself, no file below it is looked at.
  FsStatus rename_own_folder(std::string_view from, const Folder& to_parent, std::string_view to) const;
  // Like remove_tree and remove_empty_folder, for an entry of this folder.
  FsStatus remove_tree(std::string_view name) const;
  FsStatus remove_empty_folder(std::string_view name) const;
  // Removes a file or link of this folder; a missing name is no failure.
  FsStatus remove_file(std::string_view name) const;
  // Like create_new_file, for an entry of this folder.
  FsResult<int> create_new_file(std::string_view name) const;
  // Creates a new file (never through a link, never over something there) holding `data`,
  // readable and writable by its owner only.
  FsStatus write_new_file(std::string_view name, std::string_view data) const;
  // A file of this folder that this process keeps writing to (a download's part file): opened
  // for writing, positioned at its end, never through a link, and checked on the open file: a
  // regular file of this process's user with no other name (on Linux; a plain file on Windows).
  // `fresh`: whatever has the name goes first, and a new file, private to its owner, is created
  // (never over anything that appears meanwhile: FsError::exists); else the existing file.
  // Anything but such a file is FsError::other. Close the descriptor through UniqueFd.
  struct WriteFile {
    int fd = -1;
    std::uint64_t size = 0;
  };
  FsResult<WriteFile> open_own_file(std::string_view name, bool fresh) const;
  // Whether the current user may create and remove entries in this folder.
  bool writable() const;
  // Like open_read, for an entry of this folder.
  FsResult<ReadFile> open_read(std::string_view name) const;
  // The folder's own entries on disk; everything below it and the folder (like flush_tree).
  FsStatus flush() const;
  FsStatus flush_tree() const;

  Handle handle() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ >= 0; }

 private:
  Handle handle_ = -1;
};

// Whether two metadata name the same object.
inline bool same_object(const Metadata& a, const Metadata& b) noexcept {
  return a.device == b.device && a.object == b.object;
}

}  // namespace orvane::platform
