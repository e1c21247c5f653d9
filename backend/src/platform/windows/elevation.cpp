#include "platform/elevation.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/folders.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/folder_security.h"
#include "platform/windows/win32.h"

#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

namespace orvane::platform {

namespace {

bool same_or_earlier(const FILETIME& a, const FILETIME& b) {
  return ::CompareFileTime(&a, &b) <= 0;
}

std::optional<FILETIME> started_at(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return created;
}

// The process that started this one: for an elevated copy that is the process that asked for the
// elevation (the system names it as the parent, also after it ended), whatever user typed the
// administrator's password. 0 when no process started it (a process started from outside
// Windows, as Wine starts its first one).
std::optional<DWORD> parent_process_id() {
  const win::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  }
  return std::nullopt;
}

// Whose rights the helper acts with: nobody's but its own (no process asked), the caller's
// impersonation token, or nothing usable (the caller is gone, its number was taken by a later
// process, or the system refuses its token).
struct Caller {
  bool asked = true;
  std::optional<win::Handle> token;
};

Caller find_caller() {
  const auto parent = parent_process_id();
  if (!parent) return {};
  if (*parent == 0) return {.asked = false, .token = std::nullopt};
  const win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *parent));
  if (!process) return {};
  // A process number is reused once its process is gone: the real parent started before us.
  const auto parent_start = started_at(process.get());
  const auto own_start = started_at(::GetCurrentProcess());
  if (!parent_start || !own_start || !same_or_earlier(*parent_start, *own_start)) return {};
  HANDLE primary = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, &primary)) return {};
  const win::Handle owned(primary);
  HANDLE impersonation = nullptr;
  if (!::DuplicateTokenEx(primary, TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr, SecurityImpersonation, TokenImpersonation,
                          &impersonation)) {
    return {};
  }
  return {.asked = true, .token = win::Handle(impersonation)};
}

// Found once: the caller does not change while the helper runs.
const Caller& cached_caller() {
  static const Caller caller = find_caller();
  return caller;
}

// The account that runs the tests, which owns a test root as the administrators own the system's
// folders (Wine keeps no other owner or access list); nothing outside a test root, and always
// nothing in a release build, which has no test root.
std::optional<std::vector<std::uint8_t>> test_root_owner(const std::filesystem::path& folder) {
  const auto root = test_root();
  if (!root) return std::nullopt;
  const auto rel = folder.lexically_normal().lexically_relative(root->lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  const win::Handle owned(token);
  std::vector<std::uint8_t> buffer(256);
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
    return std::nullopt;
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const DWORD length = ::GetLengthSid(sid);
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace

struct CallerRights::Saved {};

bool running_elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const win::Handle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) return false;
  return elevation.TokenIsElevated != 0;
}

// New files and folders mostly take their rights from the folder they are made in; what is made
// where nothing is inherited takes the token's default list, which here grants change to SYSTEM
// and the administrators only (users may read and run).
void restrict_creation_mask() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGX;;;BU)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
    return;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  HANDLE token = nullptr;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present &&
      ::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_DEFAULT, &token)) {
    const win::Handle owned(token);
    TOKEN_DEFAULT_DACL value{dacl};
    ::SetTokenInformation(token, TokenDefaultDacl, &value, sizeof(value));
  }
  ::LocalFree(descriptor);
}

// The elevated helper may run as another user than the one who asked (an administrator typed
// their password for a standard user): it acts for the user who asked by impersonating the token
// of the process that asked. When that token cannot be had, nothing is done for the caller; a
// process that no process started has no caller, and nothing to drop.
CallerRights::CallerRights() {
  if (!running_elevated()) return;
  const auto& caller = cached_caller();
  if (!caller.asked) return;
  if (!caller.token || !::SetThreadToken(nullptr, caller.token->get())) {
    ok_ = false;
    return;
  }
  saved_ = std::make_unique<Saved>();
}

CallerRights::~CallerRights() {
  if (!saved_) return;
  // Going back must work; carrying on with the wrong rights is never an option.
  if (!::RevertToSelf()) std::abort();
}

bool folder_chain_trusted(const std::filesystem::path& folder, const std::filesystem::path& top) {
  const auto normal = [](const std::filesystem::path& p) {
    auto out = p.lexically_normal();
    if (out.filename().empty() && out.has_relative_path()) out = out.parent_path();
    return out;
  };
  const auto start = normal(folder);
  const auto end = normal(top);
  const auto rel = start.lexically_relative(end);
  if (rel.empty() || *rel.begin() == "..") return false;
  auto owner = test_root_owner(start);
  const PSID also_trusted = owner ? static_cast<PSID>(owner->data()) : nullptr;
  // The lowest folder that exists is the one new entries are made in (or below, through folders
  // that will inherit from it).
  bool below_found = false;
  for (auto path = start;; path = path.parent_path()) {
    const win::Handle h(win::create_file(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return false;
    } else {
      FILE_ATTRIBUTE_TAG_INFO tag{};
      if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof(tag))) return false;
      if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
      if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag)) {
        return false;
      }
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      if (::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
      }
      const bool trusted = win::only_administrators_may_change(
          descriptor, below_found ? win::FolderUse::on_the_way : win::FolderUse::worked_in, also_trusted);
      ::LocalFree(descriptor);
      if (!trusted) return false;
      below_found = true;
    }
    if (path == end || path == path.parent_path()) break;
  }
  return true;
}

}  // namespace orvane::platform
