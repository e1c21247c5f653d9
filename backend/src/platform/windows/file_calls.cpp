// Windows only: Linux's fs.cpp hands its paths and held descriptors straight to the *at calls,
// whereas Win32 needs every path in the \\?\ form to pass MAX_PATH and goes through ntdll for
// opens, renames and removals relative to a held folder handle. Those steps live here, in one
// place, so that fs.cpp reads like its Linux twin.

#include "platform/windows/file_calls.h"

#include <winternl.h>

#include <algorithm>

namespace orvane::platform::win {

namespace {

namespace fs = std::filesystem;

// ntdll's own calls, declared from their documented signatures and looked up at run time (there
// is no import library for them in the toolchain's default set).
using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG,
                                                BOOLEAN, PUNICODE_STRING, BOOLEAN);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

// FILE_DIRECTORY_INFORMATION, the first directory information class.
struct DirectoryInformation {
  // The system fills this layout, so field order and sizes must stay as they are. Records follow
  // one another in the buffer: NextEntryOffset counts bytes from the start of this record to the
  // next, and 0 marks the last one.
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  // Counted in bytes, not characters. FileName has no terminator, so this length is the only way
  // to tell where the name ends.
  ULONG FileNameLength;
  WCHAR FileName[1];
};
constexpr ULONG kFileDirectoryInformation = 1;
constexpr ULONG kFileRenameInformation = 10;
// As a signed NTSTATUS this is negative, like a real error, so read_entries has to test for it
// before its general check for failure.
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
constexpr ULONG kSynchronousIoNonAlert = 0x00000020;  // FILE_SYNCHRONOUS_IO_NONALERT

// A pointer stays null when its lookup fails. Callers test the one they need before using it and
// report ERROR_CALL_NOT_IMPLEMENTED instead of calling through null.
struct Ntdll {
  NtCreateFileFn create_file = nullptr;
  NtQueryDirectoryFileFn query_directory = nullptr;
  NtSetInformationFileFn set_information = nullptr;
  RtlNtStatusToDosErrorFn to_dos_error = nullptr;
};

const Ntdll& ntdll() {
  // The lookup runs once, on first use, and the language makes that initialisation safe between
  // threads. GetModuleHandleW takes no reference on the module, so there is nothing to release.
  static const Ntdll calls = [] {
    Ntdll out;
    if (const HMODULE module = ::GetModuleHandleW(L"ntdll.dll")) {
      out.create_file = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(::GetProcAddress(module, "NtCreateFile")));
      out.query_directory = reinterpret_cast<NtQueryDirectoryFileFn>(
          reinterpret_cast<void*>(::GetProcAddress(module, "NtQueryDirectoryFile")));
      out.set_information = reinterpret_cast<NtSetInformationFileFn>(
          reinterpret_cast<void*>(::GetProcAddress(module, "NtSetInformationFile")));
      out.to_dos_error = reinterpret_cast<RtlNtStatusToDosErrorFn>(
          reinterpret_cast<void*>(::GetProcAddress(module, "RtlNtStatusToDosError")));
    }
    return out;
  }();
  return calls;
}

// Turns an ntdll status into the thread's last error, because the native calls report through
// their return value while callers here expect GetLastError to tell them why. Without the
// translation routine the cause is reduced to ERROR_GEN_FAILURE.
void set_status_error(NTSTATUS status) {
  const auto& nt = ntdll();
  ::SetLastError(nt.to_dos_error != nullptr ? nt.to_dos_error(status) : ERROR_GEN_FAILURE);
}

// The one form every path takes on its way to the system.
std::wstring handed_over(const fs::path& path) {
  // The observer is given the converted text, exactly what the caller then passes to the system.
  std::wstring text = long_path(path);
  test_hooks::observe_path(text);
  return text;
}

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// `prefix` followed by the steps of `rest`, "." and ".." resolved (never above the root).
std::wstring joined(std::wstring prefix, std::wstring_view rest) {
  std::vector<std::wstring_view> parts;
  std::size_t pos = 0;
  // The comparison is <= because pos becomes size + 1 after the last part; an empty rest or a
  // trailing backslash just gives one empty part, which is skipped. With the prefix for drive C:
  // and the rest a\.\b\..\c, the parts left are a and c.
  while (pos <= rest.size()) {
    std::size_t end = rest.find(L'\\', pos);
    if (end == std::wstring_view::npos) end = rest.size();
    const auto part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      // A ".." with nothing left to remove is dropped, so the result cannot climb out of the drive
      // or share held in the prefix.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // A bare drive or share needs its trailing backslash: without it "\\?\C:" would name the volume
  // device rather than its root folder.
  if (parts.empty()) return prefix + L'\\';
  for (const auto part : parts) {
    prefix += L'\\';
    prefix += part;
  }
  return prefix;
}

}  // namespace

std::wstring long_path(const fs::path& path) {
  std::wstring text = path.native();
  // Must come before the slashes are replaced: in the "\\?\" form the system does no rewriting, so
  // a '/' there is not a separator to be converted.
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  std::replace(text.begin(), text.end(), L'/', L'\\');
  // The backslash after the colon is required. "C:name" is relative to the current folder of drive
  // C and has to go through GetFullPathNameW below.
  if (text.size() >= 3 && is_letter(text[0]) && text[1] == L':' && text[2] == L'\\') {
    return joined(L"\\\\?\\" + text.substr(0, 2), std::wstring_view(text).substr(3));
  }
  if (text.size() > 2 && text[0] == L'\\' && text[1] == L'\\') {
    // \\server\share\rest
    const std::wstring_view tail = std::wstring_view(text).substr(2);
    const auto server_end = tail.find(L'\\');
    if (server_end != std::wstring_view::npos && server_end > 0) {
      const auto after = tail.substr(server_end + 1);
      const auto share_end = std::min(after.find(L'\\'), after.size());
      if (share_end > 0) {
        // Server and share become part of the prefix, out of reach of "..": \\srv\data\a\..\b
        // turns into \\?\UNC\srv\data\b.
        std::wstring prefix = L"\\\\?\\UNC\\";
        prefix += tail.substr(0, server_end);
        prefix += L'\\';
        prefix += after.substr(0, share_end);
        return joined(std::move(prefix), after.substr(share_end));
      }
    }
    return text;
  }
  // Relative, or relative to the current drive: the system knows the current folder.
  const DWORD need = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  // The first call returns the room needed, terminator included; the second returns the length
  // without it. A second result that is not smaller than need means the path no longer fits, as
  // when the current folder changed in between, and the text is then returned unconverted.
  if (need == 0) return text;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(text.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return text;
  full.resize(got);
  const bool drive = full.size() >= 3 && is_letter(full[0]) && full[1] == L':' && full[2] == L'\\';
  const bool share = full.size() > 2 && full[0] == L'\\' && full[1] == L'\\';
  // The second pass adds the prefix. It goes no deeper, since a full drive or share path is
  // handled by the branches above and never reaches GetFullPathNameW again.
  return drive || share ? long_path(fs::path(full)) : full;
}

HANDLE create_file(const fs::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  // The converted string is a temporary that lives until the end of the full expression, so its
  // pointer stays valid for the whole call.
  return ::CreateFileW(handed_over(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool create_directory(const fs::path& path) { return ::CreateDirectoryW(handed_over(path).c_str(), nullptr) != FALSE; }

bool remove_directory(const fs::path& path) { return ::RemoveDirectoryW(handed_over(path).c_str()) != FALSE; }

bool move_file(const fs::path& from, const fs::path& to, DWORD flags) {
  const std::wstring source = handed_over(from);
  const std::wstring target = handed_over(to);
  return ::MoveFileExW(source.c_str(), target.c_str(), flags) != FALSE;
}

HANDLE open_relative(HANDLE folder, std::wstring_view name, DWORD access, DWORD share, ULONG disposition,
                     ULONG options, DWORD attributes) {
  const auto& nt = ntdll();
  if (nt.create_file == nullptr) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
  }
  // UNICODE_STRING holds its length in bytes in a 16-bit field: 32767 characters make 65534 bytes,
  // which still fits, while one more would wrap to 0.
  if (name.size() > 32767) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text{};
  // The name is passed with its length and needs no terminator, so a view into a longer string
  // works. The cast only satisfies the field's type.
  text.Buffer = const_cast<PWSTR>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object{};
  object.Length = sizeof(object);
  object.RootDirectory = folder;
  object.ObjectName = &text;
  object.Attributes = 0x00000040;  // OBJ_CASE_INSENSITIVE, as Win32 opens names
  IO_STATUS_BLOCK io{};
  HANDLE out = nullptr;
  // SYNCHRONIZE goes with the synchronous option: NtCreateFile refuses that option without this
  // access right. Together they make later calls on the handle wait until they are finished.
  const NTSTATUS status = nt.create_file(&out, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                                         disposition, options | kSynchronousIoNonAlert, nullptr, 0);
  if (status < 0) {
    set_status_error(status);
    // NtCreateFile has no invalid handle value of its own, so failure is mapped to the one
    // CreateFileW uses and callers can test both kinds of open alike.
    return INVALID_HANDLE_VALUE;
  }
  return out;
}

bool rename_relative(HANDLE handle, HANDLE folder, std::wstring_view name) {
  const auto& nt = ntdll();
  if (nt.set_information == nullptr) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  // FILE_RENAME_INFORMATION has the layout of FILE_RENAME_INFO.
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  // Eight-byte elements give the structure the alignment its handle field needs, and the extra
  // element covers the rounding down. Where the structure takes 24 bytes, a five-letter name adds
  // 10: 34 / 8 + 1 = 5 elements, or 40 bytes.
  std::vector<std::uint64_t> buffer((sizeof(FILE_RENAME_INFO) + bytes) / sizeof(std::uint64_t) + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = 0;  // never replace
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::copy(name.begin(), name.end(), info->FileName);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = nt.set_information(handle, &io, info, static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t)),
                                             kFileRenameInformation);
  if (status < 0) {
    set_status_error(status);
    return false;
  }
  return true;
}

bool read_entries(HANDLE folder, std::vector<RawEntry>& out) {
  const auto& nt = ntdll();
  if (nt.query_directory == nullptr) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  // A handle of its own: the listing position belongs to the handle, and the held one is shared.
  const Handle own(open_relative(folder, L"", FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kOpenExisting,
                                 kDirectoryFile));
  // The open has already set the last error, so nothing may overwrite it here.
  if (!own) return false;
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  // Each round fetches as many records as fit in the 64 KiB buffer. Only the first asks for a
  // restart; repeating that would return the same entries without end. Entries are appended to
  // out, which is not cleared, and those read before a later failure stay in it.
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        nt.query_directory(own.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                           static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t)), kFileDirectoryInformation,
                           FALSE, nullptr, first ? TRUE : FALSE);
    // A folder without any entry, not even "." and "..", may answer the first query with "no such
    // file"; that counts as an empty listing. In later rounds the same status is treated as an
    // error.
    if (status == kStatusNoMoreFiles || (first && status == kStatusNoSuchFile)) return true;
    if (status < 0) {
      set_status_error(status);
      return false;
    }
    const auto* at = reinterpret_cast<const std::uint8_t*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const DirectoryInformation*>(at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      // The name is copied because the next query overwrites the buffer the view points into.
      if (name != L"." && name != L"..") out.push_back({std::wstring(name), entry->FileAttributes});
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}


}  // namespace orvane::platform::win
