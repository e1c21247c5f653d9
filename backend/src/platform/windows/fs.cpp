// File-system steps over Win32. Links are name-surrogate reparse points (symbolic links and
// junctions): they are opened as themselves (FILE_FLAG_OPEN_REPARSE_POINT) and never followed
// unless a caller asks to follow. "Held open" is the system's own share-mode check. The
// descriptors handed out are C run-time descriptors over the file handles, in binary mode. Paths
// reach the system through file_calls.h (long form); steps below a held folder are opened
// relative to its handle.
#include "platform/fs.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/unique_fd.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/held_folder.h"
#include "platform/windows/win32.h"

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A held folder: others may read and write in it, but not rename or remove it.
constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
// A folder only passed through: no more than needed to look at it and open what is below.
constexpr DWORD kPassAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;

FsError from_win32(DWORD err) noexcept {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY: return FsError::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT: return FsError::access_denied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIR_NOT_EMPTY: return FsError::exists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return FsError::in_use;
    default: return FsError::other;
  }
}

std::unexpected<FsError> last_error() noexcept { return std::unexpected(from_win32(::GetLastError())); }

bool missing(DWORD err) noexcept { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

bool is_link(DWORD attributes, DWORD tag) noexcept {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

EntryType entry_type(DWORD attributes, DWORD tag) noexcept {
  if (is_link(attributes, tag)) return EntryType::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::other;
  return EntryType::file;
}

// Nanoseconds since 1970 of a FILETIME-style count of 100 ns since 1601; 0 before 1970.
std::uint64_t unix_ns(LONGLONG ticks) noexcept {
  constexpr LONGLONG kEpoch = 116444736000000000LL;
  return ticks > kEpoch ? static_cast<std::uint64_t>(ticks - kEpoch) * 100u : 0;
}

FsResult<Metadata> handle_metadata(HANDLE h) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard))) {
    return last_error();
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      !::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag))) {
    return last_error();
  }
  Metadata m;
  m.type = ::GetFileType(h) == FILE_TYPE_DISK ? entry_type(basic.FileAttributes, tag.ReparseTag) : EntryType::other;
  m.size = m.type == EntryType::file && standard.EndOfFile.QuadPart > 0
               ? static_cast<std::uint64_t>(standard.EndOfFile.QuadPart)
               : 0;
  m.changed_ns = unix_ns(basic.ChangeTime.QuadPart);
  // Identity by file index alone: callers compare entries of one folder, so of one volume, and
  // a handle whose folder was renamed may no longer report its volume.
  BY_HANDLE_FILE_INFORMATION id{};
  if (::GetFileInformationByHandle(h, &id)) {
    m.object = (static_cast<std::uint64_t>(id.nFileIndexHigh) << 32) | id.nFileIndexLow;
  }
  return m;
}

// Opens the entry itself (a link as the link) or, with `follow`, what it leads to.
win::Handle open_entry(const fs::path& path, DWORD access, DWORD share, bool follow, DWORD extra = 0) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT) | extra;
  return win::Handle(win::create_file(path, access, share, OPEN_EXISTING, flags));
}

FsResult<Metadata> metadata_of(const fs::path& path, bool follow) {
  const win::Handle h = open_entry(path, FILE_READ_ATTRIBUTES, kShareAll, follow);
  if (!h) return last_error();
  return handle_metadata(h.get());
}

// An entry of an open folder as itself, never through a link.
win::Handle open_child(HANDLE folder, std::wstring_view name, DWORD access, DWORD share = kShareAll,
                       ULONG options = 0) {
  return win::Handle(
      win::open_relative(folder, name, access, share, win::kOpenExisting, options | win::kOpenReparsePoint));
}

// ---- Folders this process holds with the right to rename or remove them ------------------------
// They share no delete, so a step by name on them would be refused even to us: such a step finds
// the held handle and goes through it instead.

struct HeldEntry {
  HANDLE handle;
  DWORD volume;
  std::uint64_t index;
};
std::mutex g_held_mutex;
std::vector<HeldEntry> g_held;

std::optional<std::pair<DWORD, std::uint64_t>> identity(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return std::pair{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

void remember_held(HANDLE h) {
  const auto id = identity(h);
  if (!id) return;
  std::lock_guard lock(g_held_mutex);
  g_held.push_back({h, id->first, id->second});
}

void forget_held(HANDLE h) {
  std::lock_guard lock(g_held_mutex);
  std::erase_if(g_held, [h](const HeldEntry& e) { return e.handle == h; });
}

// A handle of our own to the same object as `probe`, with the right to rename and remove it.
win::Handle held_duplicate(HANDLE probe) {
  const auto id = identity(probe);
  if (!id) return {};
  std::lock_guard lock(g_held_mutex);
  for (const auto& e : g_held) {
    if (e.volume != id->first || e.index != id->second) continue;
    HANDLE dup = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), e.handle, ::GetCurrentProcess(), &dup, 0, FALSE,
                          DUPLICATE_SAME_ACCESS)) {
      return win::Handle(dup);
    }
  }
  return {};
}

// An entry of an open folder opened for renaming or removing it: by name, or, when this process
// holds it without delete sharing, through its held handle. Attribute writes are asked for too
// where allowed (a read-only file's mark is cleared before its removal).
win::Handle open_for_change(HANDLE folder, std::wstring_view name) {
  win::Handle h = open_child(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (h) return h;
  DWORD err = ::GetLastError();
  if (err == ERROR_ACCESS_DENIED) {
    h = open_child(folder, name, DELETE | FILE_READ_ATTRIBUTES);
    if (h) return h;
    err = ::GetLastError();
  }
  if (err == ERROR_SHARING_VIOLATION) {
    if (const win::Handle probe = open_child(folder, name, FILE_READ_ATTRIBUTES)) {
      if (auto own = held_duplicate(probe.get())) return own;
    }
  }
  ::SetLastError(err);
  return {};
}

// FileDispositionInfoEx (Windows 10 1607 on); the toolchain's headers name it only for later targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

bool unsupported(DWORD err) noexcept {
  return err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ||
         err == ERROR_CALL_NOT_IMPLEMENTED;
}

// Removes the entry behind an open handle: at once, with POSIX semantics where the system has
// them (the name goes even while others keep it open with delete sharing); else when the last
// handle closes, after clearing a read-only mark.
FsStatus delete_through(HANDLE h) {
  FILE_DISPOSITION_INFO_EX ex{};
  ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
             FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  if (::SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof(ex))) return {};
  DWORD err = ::GetLastError();
  if (!unsupported(err)) return std::unexpected(from_win32(err));
  FILE_DISPOSITION_INFO plain{};
  plain.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof(plain))) return {};
  err = ::GetLastError();
  FILE_BASIC_INFO basic{};
  if (err == ERROR_ACCESS_DENIED && ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof(basic)) &&
        ::SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof(plain))) {
      return {};
    }
    err = ::GetLastError();
  }
  return std::unexpected(from_win32(err));
}

// Renames the entry behind an open handle to `name` in the open folder `to` (never replacing).
FsStatus rename_through(HANDLE h, HANDLE to, std::wstring_view name) {
  if (!win::rename_relative(h, to, name)) return last_error();
  return {};
}

FsStatus flush_handle(HANDLE h) {
  if (::FlushFileBuffers(h)) return {};
  // A file system that keeps nothing of a folder to write (no journal, FAT) says so.
  if (unsupported(::GetLastError())) return {};
  return last_error();
}

// A folder's own entries: flushed through a handle of its own that may write (FlushFileBuffers
// asks for that), as Linux fsyncs a folder.
FsStatus flush_folder(HANDLE folder) {
  const win::Handle h(win::open_relative(folder, L"", FILE_WRITE_DATA, kShareAll, win::kOpenExisting, 0));
  if (!h) return last_error();
  return flush_handle(h.get());
}

// Held open by someone else: our open for reading with full sharing fails, or an open that asks
// for delete access does (someone holds it without delete sharing).
bool held_child(HANDLE folder, std::wstring_view name) {
  {
    const win::Handle h = open_child(folder, name, GENERIC_READ);
    if (!h) return true;
  }
  const win::Handle h = open_child(folder, name, DELETE);
  return !h && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Visits every entry below an open folder, depth first, never through a link: `on_file` sees
// each entry that is not a real folder (with its folder's handle). The first failure stops it.
using ChildVisitor = std::function<FsStatus(HANDLE folder, const std::wstring& name, const Metadata& meta)>;
FsStatus walk(HANDLE folder, const ChildVisitor& on_file, const std::function<FsStatus(HANDLE)>& on_folder_done) {
  std::vector<win::RawEntry> entries;
  if (!win::read_entries(folder, entries)) return last_error();
  for (const auto& e : entries) {
    const win::Handle h = open_child(folder, e.name, kPassAccess);
    if (!h) {
      if (missing(::GetLastError())) continue;
      return last_error();
    }
    const auto meta = handle_metadata(h.get());
    if (!meta) return std::unexpected(meta.error());
    if (meta->type == EntryType::directory) {
      if (auto r = walk(h.get(), on_file, on_folder_done); !r) return r;
    } else if (on_file) {
      if (auto r = on_file(folder, e.name, *meta); !r) return r;
    }
  }
  if (on_folder_done) return on_folder_done(folder);
  return {};
}

bool any_file_held(HANDLE folder) {
  const auto held = walk(
      folder,
      [](HANDLE parent, const std::wstring& name, const Metadata& meta) -> FsStatus {
        if (meta.type == EntryType::file && held_child(parent, name)) return std::unexpected(FsError::in_use);
        return {};
      },
      nullptr);
  return !held && held.error() == FsError::in_use;
}

FsStatus remove_contents(HANDLE folder);

// Removes what an open-for-change handle names: a link as the link, a folder with its contents.
FsStatus remove_opened(HANDLE h) {
  const auto meta = handle_metadata(h);
  if (!meta) return std::unexpected(meta.error());
  if (meta->type == EntryType::directory) {
    if (auto r = remove_contents(h); !r) return r;
  }
  return delete_through(h);
}

FsStatus remove_contents(HANDLE folder) {
  std::vector<win::RawEntry> entries;
  if (!win::read_entries(folder, entries)) return last_error();
  FsStatus result;
  for (const auto& e : entries) {
    const win::Handle h = open_for_change(folder, e.name);
    FsStatus step;
    if (!h) {
      if (!missing(::GetLastError())) step = last_error();
    } else {
      step = remove_opened(h.get());
    }
    if (!step && result) result = step;
  }
  return result;
}

// A path entry opened for change, links as themselves.
win::Handle open_path_for_change(const fs::path& path) {
  win::Handle h = open_entry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, false);
  if (!h && ::GetLastError() == ERROR_ACCESS_DENIED) h = open_entry(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, false);
  return h;
}

HANDLE fd_handle(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Hands the handle to a run-time descriptor, which then owns it.
FsResult<int> to_fd(win::Handle handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd < 0) return std::unexpected(FsError::other);
  handle.release();
  return fd;
}

FsResult<ReadFile> read_file_from(win::Handle h) {
  const auto meta = handle_metadata(h.get());
  if (!meta) return std::unexpected(meta.error());
  if (meta->type != EntryType::file) return std::unexpected(FsError::other);
  auto fd = to_fd(std::move(h), _O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return ReadFile(*fd);
}

// The entries of an open folder, with their names as text where they have one.
FsResult<std::vector<FolderEntry>> entries_of(HANDLE folder) {
  std::vector<win::RawEntry> entries;
  if (!win::read_entries(folder, entries)) return last_error();
  std::vector<FolderEntry> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    auto text = win::narrow(e.name);
    out.push_back({fs::path(std::move(e.name)), std::move(text)});
  }
  return out;
}

}  // namespace

FsResult<Metadata> metadata_no_follow(const fs::path& path) { return metadata_of(path, false); }

FsResult<Metadata> metadata_follow(const fs::path& path) { return metadata_of(path, true); }

FsResult<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  const win::Handle h = open_entry(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, true);
  if (!h) return last_error();
  return entries_of(h.get());
}

std::optional<std::string> path_text(const fs::path& path) { return win::narrow(path.native()); }

std::string path_text_lossy(const fs::path& path) {
  // Each unpaired surrogate becomes U+FFFD.
  std::wstring units = path.native();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const wchar_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      units[i] = 0xFFFD;
    }
  }
  return win::narrow(units).value_or(std::string());
}

// A folder made in the user's profile inherits the profile's access list, which is the user's
// own already: there is no mode to narrow.
FsStatus create_private_folders(const fs::path& folder) { return create_folders(folder); }

FsStatus create_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  if (win::create_directory(folder)) return {};
  DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS) {
    const auto meta = metadata_follow(folder);
    if (meta && meta->type == EntryType::directory) return {};
    return std::unexpected(FsError::exists);
  }
  if (err != ERROR_PATH_NOT_FOUND) return std::unexpected(from_win32(err));
  const fs::path parent = folder.parent_path();
  if (parent == folder || parent.empty()) return std::unexpected(FsError::not_found);
  if (auto r = create_folders(parent); !r) return r;
  if (win::create_directory(folder) || ::GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return last_error();
}

FsStatus create_folder(const fs::path& folder) {
  if (!win::create_directory(folder)) return last_error();
  return {};
}

FsStatus remove_empty_folder(const fs::path& folder) {
  if (!win::remove_directory(folder)) return last_error();
  return {};
}

FsStatus remove_tree(const fs::path& path) {
  const win::Handle h = open_path_for_change(path);
  if (!h) {
    if (missing(::GetLastError())) return {};
    return last_error();
  }
  return remove_opened(h.get());
}

FsStatus rename_folder(const fs::path& from, const fs::path& to) {
  if (const win::Handle h = open_entry(from, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, false)) {
    if (any_file_held(h.get())) return std::unexpected(FsError::in_use);
  }
  // Without MOVEFILE_REPLACE_EXISTING the call never replaces what is at `to`.
  if (!win::move_file(from, to, 0)) return last_error();
  return {};
}

FsStatus flush_path(const fs::path& path) {
  const auto meta = metadata_follow(path);
  if (!meta) return std::unexpected(meta.error());
  if (meta->type == EntryType::directory) {
    const win::Handle h = open_entry(path, FILE_WRITE_DATA | SYNCHRONIZE, kShareAll, true);
    if (!h) return last_error();
    return flush_handle(h.get());
  }
  const win::Handle h = open_entry(path, GENERIC_READ | GENERIC_WRITE, kShareAll, true);
  if (!h) return last_error();
  if (!::FlushFileBuffers(h.get())) return last_error();
  return {};
}

FsStatus flush_tree(const fs::path& folder) {
  auto held = Folder::open(folder);
  if (!held) return std::unexpected(held.error());
  return held->flush_tree();
}

// The system's lazy writer starts write-back on its own; a flush later waits for what is left.
void start_write_back(int) noexcept {}

// The C run time's descriptors: _setmaxstdio's default.
std::size_t open_files_limit() noexcept { return 512; }

FsStatus flush_file(int fd) noexcept {
  const HANDLE h = fd_handle(fd);
  if (h == INVALID_HANDLE_VALUE || !::FlushFileBuffers(h)) return last_error();
  return {};
}

bool file_held(const fs::path& path) {
  {
    const win::Handle h = open_entry(path, GENERIC_READ, kShareAll, false);
    if (!h) return true;
  }
  const win::Handle h = open_entry(path, DELETE, kShareAll, false);
  return !h && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::_close(fd_);
}

FsResult<std::size_t> ReadFile::read(std::span<std::uint8_t> out) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  if (!::ReadFile(fd_handle(fd_), out.data(), want, &got, nullptr)) return last_error();
  return got;
}

FsResult<std::size_t> ReadFile::read_at(std::span<std::uint8_t> out, std::uint64_t offset) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  if (!::ReadFile(fd_handle(fd_), out.data(), want, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return last_error();
  }
  return got;
}

FsResult<Metadata> ReadFile::metadata() const { return handle_metadata(fd_handle(fd_)); }

FsResult<ReadFile> open_read(const fs::path& path) {
  win::Handle h = open_entry(path, GENERIC_READ, kShareAll, false, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!h) return last_error();
  return read_file_from(std::move(h));
}

FsResult<int> create_new_file(const fs::path& path) {
  // CREATE_NEW fails on any existing name, a link included, so nothing is written through a link.
  win::Handle h(win::create_file(path, GENERIC_WRITE, kShareAll, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!h) return last_error();
  return to_fd(std::move(h), _O_WRONLY);
}

FsStatus write_all(int fd, std::span<const std::uint8_t> data) {
  const HANDLE h = fd_handle(fd);
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return std::unexpected(FsError::other);
    data = data.subspan(written);
  }
  return {};
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::_close(fd_);
}

FsResult<HeldFile> hold_exclusive(const fs::path& path) {
  // Others may read it, but neither write nor delete nor rename it (nor a folder above it).
  win::Handle h = open_entry(path, GENERIC_READ, FILE_SHARE_READ, false);
  if (!h) return last_error();
  auto fd = to_fd(std::move(h), _O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return HeldFile(*fd);
}


// ---- Steps relative to a held folder ---------------------------------------------------------

namespace {

// `name` as the system's text, or nothing when it is not one plain name.
std::optional<std::wstring> single_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return win::wide(name);
}

// Takes an open folder handle as a Folder; one held with the right to remove it is remembered.
FsResult<Folder> make_folder(win::Handle h, bool removable) {
  const auto meta = handle_metadata(h.get());
  if (!meta) return std::unexpected(meta.error());
  if (meta->type != EntryType::directory) return std::unexpected(FsError::other);
  const HANDLE raw = h.get();
  auto fd = to_fd(std::move(h), _O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  if (removable) remember_held(raw);
  return Folder(*fd);
}

// Holds the folder `name` of an open folder (`name` empty: the open folder itself) without delete
// sharing, with the right to rename and remove it where this process has that right: a step by
// name on a folder held so goes through this handle. When this process already holds it, the new
// handle has to let the first one be (it shares delete, and asks for no delete access).
FsResult<Folder> hold_child(HANDLE folder, std::wstring_view name) {
  win::Handle h = open_child(folder, name, kFolderAccess | DELETE, kShareHeld);
  if (h) return make_folder(std::move(h), true);
  if (::GetLastError() == ERROR_ACCESS_DENIED) h = open_child(folder, name, kFolderAccess, kShareHeld);
  if (!h && ::GetLastError() == ERROR_SHARING_VIOLATION) h = open_child(folder, name, kFolderAccess, kShareAll);
  if (!h) return last_error();
  return make_folder(std::move(h), false);
}

// One step down from an open folder: a real folder (made when `create` and missing), never a link.
FsResult<win::Handle> step_into(HANDLE folder, std::wstring_view name, bool create) {
  win::Handle h = open_child(folder, name, kPassAccess);
  if (!h && create && missing(::GetLastError())) {
    h = win::Handle(win::open_relative(folder, name, kPassAccess, kShareAll, win::kCreateNew, win::kDirectoryFile));
    if (!h && ::GetLastError() == ERROR_ALREADY_EXISTS) h = open_child(folder, name, kPassAccess);
  }
  if (!h) return last_error();
  const auto meta = handle_metadata(h.get());
  if (!meta) return std::unexpected(meta.error());
  if (meta->type != EntryType::directory) return std::unexpected(FsError::other);
  return h;
}

// Walks names down from an open folder; the last folder is held.
FsResult<Folder> walk_down(HANDLE start, const std::vector<std::wstring>& names, bool create) {
  win::Handle current;
  for (const auto& name : names) {
    auto next = step_into(current ? current.get() : start, name, create);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return hold_child(current ? current.get() : start, L"");
}

// The names of a '/'-separated relative path; "." and empty steps are skipped, ".." refused.
std::optional<std::vector<std::wstring>> relative_names(std::string_view relative) {
  std::vector<std::wstring> names;
  std::size_t pos = 0;
  while (pos <= relative.size()) {
    std::size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    const auto part = relative.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    auto name = single_name(part);
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
  }
  return names;
}

FsResult<Folder> open_absolute(const fs::path& path, bool create) {
  if (!path.is_absolute()) return std::unexpected(FsError::other);
  for (const auto& part : path) {
    if (part == L"..") return std::unexpected(FsError::other);
  }
  // The walk starts at the volume's root ("\\?\C:\") or the share's ("\\?\UNC\server\share\").
  const std::wstring full = win::long_path(path);
  std::size_t root_end = std::wstring::npos;
  if (full.starts_with(L"\\\\?\\UNC\\")) {
    const auto server_end = full.find(L'\\', 8);
    if (server_end != std::wstring::npos) root_end = full.find(L'\\', server_end + 1);
    if (server_end != std::wstring::npos && root_end == std::wstring::npos) root_end = full.size();
  } else if (full.size() >= 6 && full[5] == L':') {
    root_end = 6;
  }
  if (root_end == std::wstring::npos) return std::unexpected(FsError::other);
  const win::Handle top(win::create_file(fs::path(full.substr(0, root_end) + L'\\'), kPassAccess, kShareAll,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (!top) return last_error();
  std::vector<std::wstring> names;
  for (std::size_t pos = root_end + 1; pos < full.size();) {
    std::size_t end = full.find(L'\\', pos);
    if (end == std::wstring::npos) end = full.size();
    if (end > pos) names.emplace_back(full.substr(pos, end - pos));
    pos = end + 1;
  }
  return walk_down(top.get(), names, create);
}

}  // namespace

FsResult<ReadFile> open_read_no_links(const fs::path& path) {
  const auto name = path_text(path.filename());
  if (!name || name->empty()) return std::unexpected(FsError::other);
  auto parent = Folder::open(path.parent_path());
  if (!parent) return std::unexpected(parent.error());
  return parent->open_read(*name);
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) {
      forget_held(fd_handle(handle_));
      ::_close(handle_);
    }
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) {
    forget_held(fd_handle(handle_));
    ::_close(handle_);
  }
}

namespace {

// Reopens the folder behind descriptor `fd` with `access`, shared as `share`; the descriptor keeps
// its number.
bool reopen_held(int fd, DWORD access, DWORD share) {
  win::Handle h(win::open_relative(fd_handle(fd), L"", access, share, win::kOpenExisting, win::kDirectoryFile));
  if (!h) return false;
  auto other = to_fd(std::move(h), _O_RDONLY);
  if (!other) return false;
  const bool replaced = ::_dup2(*other, fd) == 0;
  ::_close(*other);
  return replaced;
}

}  // namespace

// Each step goes through a handle that shares delete, as the one before it still has the right
// (or the one after asks for it); a folder holding an open file cannot be renamed meanwhile.
bool win::lend_held_folder(const Folder& folder) {
  const int fd = folder.handle();
  if (fd < 0) return false;
  const HANDLE before = fd_handle(fd);
  forget_held(before);
  if (!reopen_held(fd, kFolderAccess, kShareAll)) {
    remember_held(before);
    return false;
  }
  if (reopen_held(fd, kFolderAccess, kShareHeld)) return true;
  take_back_held_folder(folder);
  return false;
}

void win::take_back_held_folder(const Folder& folder) {
  const int fd = folder.handle();
  if (fd < 0 || !reopen_held(fd, kFolderAccess, kShareAll)) return;
  if (reopen_held(fd, kFolderAccess | DELETE, kShareHeld)) {
    remember_held(fd_handle(fd));
  } else {
    (void)reopen_held(fd, kFolderAccess, kShareHeld);
  }
}

FsResult<Folder> Folder::open(const fs::path& path) { return open_absolute(path, false); }

FsResult<Folder> Folder::open_creating(const fs::path& path) { return open_absolute(path, true); }

FsResult<Folder> Folder::open_folder(std::string_view name) const {
  const auto units = single_name(name);
  if (!units) return std::unexpected(FsError::other);
  auto h = step_into(fd_handle(handle_), *units, false);
  if (!h) return std::unexpected(h.error());
  return hold_child(h->get(), L"");
}

FsResult<Folder> Folder::create_folder(std::string_view name) const {
  const auto units = single_name(name);
  if (!units) return std::unexpected(FsError::other);
  // Made with the right to rename and remove it, like every held folder.
  win::Handle h(win::open_relative(fd_handle(handle_), *units, kFolderAccess | DELETE, kShareHeld, win::kCreateNew,
                                   win::kDirectoryFile));
  if (h) return make_folder(std::move(h), true);
  if (::GetLastError() != ERROR_ACCESS_DENIED) return last_error();
  h = win::Handle(
      win::open_relative(fd_handle(handle_), *units, kFolderAccess, kShareHeld, win::kCreateNew, win::kDirectoryFile));
  if (!h) return last_error();
  return make_folder(std::move(h), false);
}

FsResult<Folder> Folder::open_folders_creating(std::string_view relative) const {
  const auto names = relative_names(relative);
  if (!names) return std::unexpected(FsError::other);
  return walk_down(fd_handle(handle_), *names, true);
}

FsResult<Metadata> Folder::metadata(std::string_view name) const {
  const auto units = single_name(name);
  if (!units) return std::unexpected(FsError::other);
  const win::Handle h = open_child(fd_handle(handle_), *units, FILE_READ_ATTRIBUTES);
  if (!h) return last_error();
  return handle_metadata(h.get());
}

FsResult<Metadata> Folder::own_metadata() const { return handle_metadata(fd_handle(handle_)); }

FsResult<std::vector<FolderEntry>> Folder::list() const { return entries_of(fd_handle(handle_)); }

FsStatus Folder::rename_folder(std::string_view from, const Folder& to_parent, std::string_view to) const {
  const auto source = single_name(from);
  const auto target = single_name(to);
  if (!source || !target) return std::unexpected(FsError::other);
  const win::Handle h = open_for_change(fd_handle(handle_), *source);
  if (!h) return last_error();
  const auto meta = handle_metadata(h.get());
  if (meta && meta->type == EntryType::directory && any_file_held(h.get())) return std::unexpected(FsError::in_use);
  return rename_through(h.get(), fd_handle(to_parent.handle_), *target);
}

FsStatus Folder::rename_own_folder(std::string_view from, const Folder& to_parent, std::string_view to) const {
  return rename_folder(from, to_parent, to);
}

FsStatus Folder::remove_tree(std::string_view name) const {
  const auto units = single_name(name);
  if (!units) return std::unexpected(FsError::other);
  const win::Handle h = open_for_change(fd_handle(handle_), *units);
  if (!h) {
    if (missing(::GetLastError())) return {};
    return last_error();
  }
  return remove_opened(h.get());
}

FsStatus Folder::remove_empty_folder(std::string_view name) const {
  const auto units = single_name(name);
  if (!units) return std::unexpected(FsError::other);
  const win::Handle h = open_for_change(fd_handle(handle_), *units);
  if (!h) return last_error();
  const auto meta = handle_metadata(h.get());
  if (!meta) return std::unexpected(meta.error());
  if (meta->type != EntryType::directory) return std::unexpected(FsError::other);
  return delete_through(h.get());
}

FsStatus Folder::remove_file(std::string_view name) const {
  const auto units = single_name(name);
  if (!units) return std::unexpected(FsError::other);
  const win::Handle h = open_for_change(fd_handle(handle_), *units);
  if (!h) {
    if (missing(::GetLastError())) return {};
    return last_error();
  }
  const auto meta = handle_metadata(h.get());
  if (!meta) return std::unexpected(meta.error());
  if (meta->type == EntryType::directory) return std::unexpected(FsError::other);
  return delete_through(h.get());
}

FsResult<int> Folder::create_new_file(std::string_view name) const {
  const auto units = single_name(name);
  if (!units) return std::unexpected(FsError::other);
  // A new name only: anything there, a link included, is FsError::exists.
  win::Handle h(win::open_relative(fd_handle(handle_), *units, GENERIC_WRITE, kShareAll, win::kCreateNew,
                                   win::kNonDirectoryFile));
  if (!h) return last_error();
  return to_fd(std::move(h), _O_WRONLY);
}

FsStatus Folder::write_new_file(std::string_view name, std::string_view data) const {
  auto fd = create_new_file(name);
  if (!fd) return std::unexpected(fd.error());
  const FsStatus written = write_all(*fd, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  if (::_close(*fd) != 0 && written) return std::unexpected(FsError::other);
  return written;
}

// The system's own access check, with the rights this thread acts with (the caller's, while the
// elevated helper impersonates it): an open that asks to add files and folders.
bool Folder::writable() const {
  if (handle_ < 0) return false;
  const win::Handle h(win::open_relative(fd_handle(handle_), L"", FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, kShareAll,
                                         win::kOpenExisting, win::kDirectoryFile));
  return static_cast<bool>(h);
}

FsResult<Folder::WriteFile> Folder::open_own_file(std::string_view name, bool fresh) const {
  const auto units = single_name(name);
  if (!units) return std::unexpected(FsError::other);
  if (fresh) {
    if (auto removed = remove_file(name); !removed) return std::unexpected(removed.error());
  }
  // A new name fails on anything there, a link included; an existing link is opened as itself
  // and refused below, never written through.
  win::Handle h(win::open_relative(fd_handle(handle_), *units, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll,
                                   fresh ? win::kCreateNew : win::kOpenExisting,
                                   win::kNonDirectoryFile | win::kOpenReparsePoint));
  if (!h) return last_error();
  const auto meta = handle_metadata(h.get());
  if (!meta) return std::unexpected(meta.error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (meta->type != EntryType::file || !::GetFileInformationByHandle(h.get(), &info) || info.nNumberOfLinks != 1) {
    return std::unexpected(FsError::other);
  }
  if (!::SetFilePointerEx(h.get(), LARGE_INTEGER{}, nullptr, FILE_END)) return last_error();
  auto fd = to_fd(std::move(h), _O_WRONLY);
  if (!fd) return std::unexpected(fd.error());
  return WriteFile{*fd, meta->size};
}

FsResult<ReadFile> Folder::open_read(std::string_view name) const {
  const auto units = single_name(name);
  if (!units) return std::unexpected(FsError::other);
  win::Handle h = open_child(fd_handle(handle_), *units, GENERIC_READ, kShareAll, win::kSequentialOnly);
  if (!h) return last_error();
  return read_file_from(std::move(h));
}

FsStatus Folder::flush() const {
  if (handle_ < 0) return std::unexpected(FsError::other);
  return flush_folder(fd_handle(handle_));
}

FsStatus Folder::flush_tree() const {
  if (handle_ < 0) return std::unexpected(FsError::other);
  return walk(
      fd_handle(handle_),
      [](HANDLE parent, const std::wstring& name, const Metadata& meta) -> FsStatus {
        if (meta.type != EntryType::file) return {};
        const win::Handle h = open_child(parent, name, FILE_WRITE_DATA);
        if (!h) return last_error();
        if (!::FlushFileBuffers(h.get())) return last_error();
        return {};
      },
      [](HANDLE folder) { return flush_folder(folder); });
}

}  // namespace orvane::platform
