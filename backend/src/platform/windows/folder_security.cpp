// Windows only: on Linux a folder's owner and mode bits come with its stat, and fs.cpp checks
// them there. Windows keeps them in the folder's security descriptor, an owner and an access list,
// which this file reads and judges.

#include "platform/windows/folder_security.h"

#include <initializer_list>

namespace orvane::platform::win {

namespace {

// What lets someone change a folder or what is in it.
constexpr ACCESS_MASK kChange = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | FILE_DELETE_CHILD | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool sid_is(PSID sid, BYTE authority, std::initializer_list<DWORD> parts) {
  if (sid == nullptr || !::IsValidSid(sid)) return false;
  const SID_IDENTIFIER_AUTHORITY* id = ::GetSidIdentifierAuthority(sid);
  for (int i = 0; i < 5; ++i) {
    if (id->Value[i] != 0) return false;
  }
  if (id->Value[5] != authority || *::GetSidSubAuthorityCount(sid) != parts.size()) return false;
  DWORD i = 0;
  for (const DWORD part : parts) {
    if (*::GetSidSubAuthority(sid, i++) != part) return false;
  }
  return true;
}

bool administrator(PSID sid) {
  return sid_is(sid, 5, {18}) ||       // SYSTEM
         sid_is(sid, 5, {32, 544}) ||  // Administrators
         sid_is(sid, 5, {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u});  // TrustedInstaller
}

bool creator_owner(PSID sid) { return sid_is(sid, 3, {0}); }

// The allow entries; the ones of these two forms carry their SID right after the mask.
bool allows(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE ||
         type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}
bool sid_follows_mask(BYTE type) { return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE; }

}  // namespace

bool only_administrators_may_change(PSECURITY_DESCRIPTOR descriptor, FolderUse use, PSID also_trusted) {
  if (descriptor == nullptr || !::IsValidSecurityDescriptor(descriptor)) return false;
  const auto trusted = [also_trusted](PSID sid) {
    return administrator(sid) || (also_trusted != nullptr && sid != nullptr && ::IsValidSid(sid) &&
                                  ::EqualSid(sid, also_trusted));
  };
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !trusted(owner)) return false;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return false;
  }
  ACL_SIZE_INFORMATION size{};
  if (!::GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation)) return false;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (!allows(header->AceType)) continue;  // deny entries only take away
    const bool inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    const bool passed_on = (header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0;
    // On the folder itself only the entries that are not inherit-only count; in the folder worked
    // in, also whatever new entries inherit.
    if (inherit_only && !(use == FolderUse::worked_in && passed_on)) continue;
    const ACCESS_MASK mask = static_cast<const ACCESS_ALLOWED_ACE*>(raw)->Mask;
    if ((mask & kChange) == 0) continue;
    if (!sid_follows_mask(header->AceType)) return false;  // a form whose SID is not read here
    const PSID sid = const_cast<DWORD*>(&static_cast<const ACCESS_ALLOWED_ACE*>(raw)->SidStart);
    if (trusted(sid)) continue;
    // CREATOR OWNER grants nothing on the folder itself, and in new entries it becomes their
    // creator: the elevated helper, an administrator.
    if (creator_owner(sid)) continue;
    return false;
  }
  return true;
}

}  // namespace orvane::platform::win
