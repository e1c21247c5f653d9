// File-system steps over Win32. Links are name-surrogate reparse points (symbolic links and
// junctions): they are opened as themselves (FILE_FLAG_OPEN_REPARSE_POINT) and never followed
// unless a caller asks to follow. "Held open" is the system's own share-mode check. The
// descriptors handed out are C run-time descriptors over the file handles, in binary mode.
#include "platform/fs.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/unique_fd.h"
#include "platform/windows/win32.h"

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
  return win::Handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

FsResult<Metadata> metadata_of(const fs::path& path, bool follow) {
  const win::Handle h = open_entry(path, FILE_READ_ATTRIBUTES, kShareAll, follow);
  if (!h) return last_error();
  return handle_metadata(h.get());
}

struct FindCloser {
  void operator()(HANDLE h) const noexcept { ::FindClose(h); }
};

struct RawEntry {
  std::wstring name;
  DWORD attributes;
  DWORD tag;
};

FsResult<std::vector<RawEntry>> raw_entries(const fs::path& folder) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = (folder / L"*").native();
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::vector<RawEntry>{};  // no entries at all
    return std::unexpected(from_win32(err));
  }
  const std::unique_ptr<void, FindCloser> closer(h);
  std::vector<RawEntry> out;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    // dwReserved0 holds the reparse tag when the entry is a reparse point.
    out.push_back({std::wstring(name), data.dwFileAttributes, data.dwReserved0});
  } while (::FindNextFileW(h, &data));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return last_error();
  return out;
}

// Visits every regular file below `folder`, depth first, never through a link; the first failure
// of the visitor stops the walk.
FsStatus walk_files(const fs::path& folder, const std::function<FsStatus(const fs::path&)>& on_file) {
  auto entries = raw_entries(folder);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    const fs::path path = folder / e.name;
    switch (entry_type(e.attributes, e.tag)) {
      case EntryType::directory:
        if (auto r = walk_files(path, on_file); !r) return r;
        break;
      case EntryType::file:
        if (auto r = on_file(path); !r) return r;
        break;
      default: break;
    }
  }
  return {};
}

// Removes one entry that is not a real folder: a link as the link (a folder link through the
// folder call), a file (clearing a read-only mark that would refuse it).
FsStatus remove_entry(const fs::path& path, DWORD attributes) {
  const bool folder_like = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const auto remove = [&] {
    return folder_like ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  };
  if (remove()) return {};
  DWORD err = ::GetLastError();
  if (err == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (remove()) return {};
    err = ::GetLastError();
  }
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
  return std::unexpected(from_win32(err));
}

FsStatus remove_contents(const fs::path& folder) {
  auto entries = raw_entries(folder);
  if (!entries) return std::unexpected(entries.error());
  FsStatus result;
  for (const auto& e : *entries) {
    const fs::path path = folder / e.name;
    FsStatus step;
    if (entry_type(e.attributes, e.tag) == EntryType::directory) {
      step = remove_contents(path);
      if (step && !::RemoveDirectoryW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) step = last_error();
    } else {
      step = remove_entry(path, e.attributes);
    }
    if (!step && result) result = step;
  }
  return result;
}

// Held open by someone else: our open for reading with full sharing fails, or an open that asks
// for delete access does (someone holds it without delete sharing).
bool held(const fs::path& path) {
  {
    const win::Handle h = open_entry(path, GENERIC_READ, kShareAll, false);
    if (!h) return true;
  }
  const win::Handle h = open_entry(path, DELETE, kShareAll, false);
  return !h && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

HANDLE fd_handle(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Hands the handle to a run-time descriptor, which then owns it.
FsResult<int> to_fd(win::Handle handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd < 0) return std::unexpected(FsError::other);
  handle.release();
  return fd;
}

}  // namespace

FsResult<Metadata> metadata_no_follow(const fs::path& path) { return metadata_of(path, false); }

FsResult<Metadata> metadata_follow(const fs::path& path) { return metadata_of(path, true); }

FsResult<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  auto entries = raw_entries(folder);
  if (!entries) return std::unexpected(entries.error());
  std::vector<FolderEntry> out;
  out.reserve(entries->size());
  for (auto& e : *entries) {
    auto text = win::narrow(e.name);
    out.push_back({fs::path(std::move(e.name)), std::move(text)});
  }
  return out;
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

FsStatus create_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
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
  if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return last_error();
}

FsStatus create_folder(const fs::path& folder) {
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) return last_error();
  return {};
}

FsStatus remove_empty_folder(const fs::path& folder) {
  if (!::RemoveDirectoryW(folder.c_str())) return last_error();
  return {};
}

FsStatus remove_tree(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(from_win32(err));
  }
  const auto meta = metadata_no_follow(path);
  if (!meta) return meta.error() == FsError::not_found ? FsStatus{} : FsStatus(std::unexpected(meta.error()));
  if (meta->type != EntryType::directory) return remove_entry(path, attributes);
  if (auto r = remove_contents(path); !r) return r;
  if (!::RemoveDirectoryW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
  return {};
}

FsStatus rename_folder(const fs::path& from, const fs::path& to) {
  const auto busy = walk_files(from, [](const fs::path& file) -> FsStatus {
    if (held(file)) return std::unexpected(FsError::in_use);
    return {};
  });
  if (!busy && busy.error() == FsError::in_use) return busy;
  // Without MOVEFILE_REPLACE_EXISTING the call never replaces what is at `to`.
  if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) return last_error();
  return {};
}

FsStatus flush_path(const fs::path& path) {
  const auto meta = metadata_follow(path);
  if (!meta) return std::unexpected(meta.error());
  // NTFS journals folder changes itself; a folder handle cannot be flushed without
  // administrator rights, and there is nothing of its own to write.
  if (meta->type == EntryType::directory) return {};
  const win::Handle h = open_entry(path, GENERIC_READ | GENERIC_WRITE, kShareAll, true);
  if (!h) return last_error();
  if (!::FlushFileBuffers(h.get())) return last_error();
  return {};
}

FsStatus flush_tree(const fs::path& folder) {
  const auto meta = metadata_no_follow(folder);
  if (!meta) return std::unexpected(meta.error());
  if (meta->type != EntryType::directory) return std::unexpected(FsError::other);
  return walk_files(folder, [](const fs::path& file) { return flush_path(file); });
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

bool file_held(const fs::path& path) { return held(path); }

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
  const auto meta = handle_metadata(h.get());
  if (!meta) return std::unexpected(meta.error());
  if (meta->type != EntryType::file) return std::unexpected(FsError::other);
  auto fd = to_fd(std::move(h), _O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return ReadFile(*fd);
}

FsResult<int> create_new_file(const fs::path& path) {
  // CREATE_NEW fails on any existing name, a link included, so nothing is written through a link.
  win::Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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

// The entry `name` of a folder, or nothing when `name` is not one plain name.
std::optional<fs::path> child(const fs::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  auto units = win::wide(name);
  if (!units) return std::nullopt;
  return folder / *units;
}

// Holds a folder open as itself (never what a link leads to).
FsResult<Folder> hold_folder(const fs::path& path) {
  win::Handle h = open_entry(path, FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, false);
  if (!h) return last_error();
  const auto meta = handle_metadata(h.get());
  if (!meta) return std::unexpected(meta.error());
  if (meta->type != EntryType::directory) return std::unexpected(FsError::other);
  auto fd = to_fd(std::move(h), _O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return Folder(*fd, path);
}

// One step down: a real folder (made when `create` and missing), never a link.
FsStatus step_into(const fs::path& at, bool create) {
  auto meta = metadata_no_follow(at);
  if (!meta && meta.error() == FsError::not_found && create) {
    if (!::CreateDirectoryW(at.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
    meta = metadata_no_follow(at);
  }
  if (!meta) return std::unexpected(meta.error());
  if (meta->type != EntryType::directory) return std::unexpected(FsError::other);
  return {};
}

FsResult<Folder> open_path(const fs::path& path, bool create) {
  if (!path.is_absolute()) return std::unexpected(FsError::other);
  fs::path at = path.root_path();
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == L".") continue;
    if (part == L"..") return std::unexpected(FsError::other);
    at /= part;
    if (auto r = step_into(at, create); !r) return std::unexpected(r.error());
  }
  return hold_folder(at);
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
    if (handle_ >= 0) ::_close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) ::_close(handle_);
}

FsResult<Folder> Folder::open(const fs::path& path) { return open_path(path, false); }

FsResult<Folder> Folder::open_creating(const fs::path& path) { return open_path(path, true); }

FsResult<Folder> Folder::open_folder(std::string_view name) const {
  const auto at = child(path_, name);
  if (!at) return std::unexpected(FsError::other);
  if (auto r = step_into(*at, false); !r) return std::unexpected(r.error());
  return hold_folder(*at);
}

FsResult<Folder> Folder::create_folder(std::string_view name) const {
  const auto at = child(path_, name);
  if (!at) return std::unexpected(FsError::other);
  if (!::CreateDirectoryW(at->c_str(), nullptr)) return last_error();
  return hold_folder(*at);
}

FsResult<Folder> Folder::open_folders_creating(std::string_view relative) const {
  fs::path at = path_;
  std::size_t pos = 0;
  while (pos <= relative.size()) {
    std::size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    const auto part = relative.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    const auto next = child(at, part);
    if (!next) return std::unexpected(FsError::other);
    if (auto r = step_into(*next, true); !r) return std::unexpected(r.error());
    at = *next;
  }
  return hold_folder(at);
}

FsResult<Metadata> Folder::metadata(std::string_view name) const {
  const auto at = child(path_, name);
  if (!at) return std::unexpected(FsError::other);
  return metadata_no_follow(*at);
}

FsResult<Metadata> Folder::own_metadata() const { return handle_metadata(fd_handle(handle_)); }

FsResult<std::vector<FolderEntry>> Folder::list() const { return list_folder(path_); }

FsStatus Folder::rename_folder(std::string_view from, const Folder& to_parent, std::string_view to) const {
  const auto source = child(path_, from);
  const auto target = child(to_parent.path_, to);
  if (!source || !target) return std::unexpected(FsError::other);
  return platform::rename_folder(*source, *target);
}

FsStatus Folder::rename_own_folder(std::string_view from, const Folder& to_parent, std::string_view to) const {
  return rename_folder(from, to_parent, to);
}

FsStatus Folder::remove_tree(std::string_view name) const {
  const auto at = child(path_, name);
  if (!at) return std::unexpected(FsError::other);
  return platform::remove_tree(*at);
}

FsStatus Folder::remove_empty_folder(std::string_view name) const {
  const auto at = child(path_, name);
  if (!at) return std::unexpected(FsError::other);
  return platform::remove_empty_folder(*at);
}

FsStatus Folder::remove_file(std::string_view name) const {
  const auto at = child(path_, name);
  if (!at) return std::unexpected(FsError::other);
  if (!::DeleteFileW(at->c_str())) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(from_win32(err));
  }
  return {};
}

FsResult<int> Folder::create_new_file(std::string_view name) const {
  const auto at = child(path_, name);
  if (!at) return std::unexpected(FsError::other);
  return platform::create_new_file(*at);
}

FsStatus Folder::write_new_file(std::string_view name, std::string_view data) const {
  auto fd = create_new_file(name);
  if (!fd) return std::unexpected(fd.error());
  const FsStatus written = write_all(*fd, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  if (::_close(*fd) != 0 && written) return std::unexpected(FsError::other);
  return written;
}

// The elevated helper runs as the same user here (the elevation only adds the administrator
// group), so whoever may open the folder may write in it as far as this layer can tell.
bool Folder::writable() const { return handle_ >= 0; }

FsResult<ReadFile> Folder::open_read(std::string_view name) const {
  const auto at = child(path_, name);
  if (!at) return std::unexpected(FsError::other);
  return platform::open_read(*at);
}

FsStatus Folder::flush() const { return flush_path(path_); }

FsStatus Folder::flush_tree() const {
  if (handle_ < 0) return std::unexpected(FsError::other);
  return platform::flush_tree(path_);
}

}  // namespace orvane::platform
