// The elevated helper's look at a folder chain: owner and access list, read from a security
// descriptor (SDDL cases) and from the folders on disk.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/elevation.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/windows/folder_security.h"
#include "support/links.h"
#include "support/test_roots.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using platform::win::FolderUse;

// Macros and not constants, because the lists below are built by joining neighbouring string
// literals.
#define TI L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
#define APPS L"S-1-15-2-1"
// Program Files as Windows sets it up: TrustedInstaller owns it; SYSTEM and the administrators
// may change it; users, app packages and CREATOR OWNER's inherit-only entry only read or pass on.
#define PROGRAM_FILES_DACL                                                                                  \
  L"D:PAI(A;;FA;;;" TI L")(A;CIIO;GA;;;" TI L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)"   \
  L"(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;" APPS L")" \
  L"(A;OICIIO;GXGR;;;" APPS L")"
// The access list comes last in the text, so a literal written after this macro adds one more
// entry to the list. The cases below rely on that.
#define PROGRAM_FILES L"O:" TI L"G:" TI PROGRAM_FILES_DACL
// The same list owned by the administrators, which an elevated test may set on its own folders.
#define OWNED_BY_ADMINS L"O:BA" PROGRAM_FILES_DACL

// Owns the descriptor that the conversion allocates, so it must not be copied. Owner and list
// pointers taken from it are valid only while it lives. When the text is not understood, sd stays
// null, which LocalFree accepts.
struct Descriptor {
  explicit Descriptor(const std::wstring& sddl) {
    ok = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr) != FALSE;
  }
  ~Descriptor() { ::LocalFree(sd); }
  PSECURITY_DESCRIPTOR sd = nullptr;
  bool ok = false;
};

// Judges each descriptor twice, for a folder that is only passed through and for one where new
// entries are made. The second use is the stricter one: no case is trusted there and refused on
// the way.
TEST(FolderSecurity, OnlyAdministratorsMayChangeTheFolder) {
  struct Case {
    const char* what;
    std::wstring sddl;
    bool on_the_way;  // trusted as a folder above the one worked in
    bool worked_in;   // trusted as the folder new entries are made in
  };
  // Rights come as numbers, as letters and as generic rights, and the check has to understand all
  // three. In the letters, the place decides the meaning: WD in the third field is the right to
  // change the access list, WD in the last field is everyone.
  const Case cases[] = {
      {"default Program Files", PROGRAM_FILES, true, true},
      {"owned by SYSTEM", L"O:SY" PROGRAM_FILES_DACL, true, true},
      {"owned by the administrators", L"O:BA" PROGRAM_FILES_DACL, true, true},
      {"owned by a user", L"O:S-1-5-21-1004336348-1177238915-682003330-1001" PROGRAM_FILES_DACL, false, false},
      {"users may write", PROGRAM_FILES L"(A;;0x1301bf;;;BU)", false, false},
      {"authenticated users may modify through GENERIC_WRITE", PROGRAM_FILES L"(A;OICI;GW;;;AU)", false, false},
      {"everyone may delete a child", PROGRAM_FILES L"(A;;0x40;;;WD)", false, false},
      {"users may append (make folders)", PROGRAM_FILES L"(A;;0x4;;;BU)", false, false},
      {"users may delete the folder", PROGRAM_FILES L"(A;;SD;;;BU)", false, false},
      {"users may change the access list", PROGRAM_FILES L"(A;;WD;;;BU)", false, false},
      {"users may take ownership", PROGRAM_FILES L"(A;;WO;;;BU)", false, false},
      {"users have GENERIC_ALL", PROGRAM_FILES L"(A;;GA;;;BU)", false, false},
      {"a named user may write", PROGRAM_FILES L"(A;;FW;;;S-1-5-21-1004336348-1177238915-682003330-1001)", false,
       false},
      // Inherit-only entries reach only what is made inside: they matter where the work happens.
      {"inherit-only full control for users", PROGRAM_FILES L"(A;OICIIO;GA;;;BU)", true, false},
      {"inherit-only write for users, files only", PROGRAM_FILES L"(A;OIIO;FA;;;BU)", true, false},
      {"inherited entry that applies here too", PROGRAM_FILES L"(A;OICIID;FA;;;BU)", false, false},
      {"denied write, allowed read", L"O:BAD:(D;;FW;;;BU)(A;;0x1200a9;;;BU)(A;;FA;;;SY)", true, true},
      {"reading and running only", L"O:BAD:(A;;FRFX;;;WD)(A;;FA;;;BA)", true, true},
      {"empty access list (nobody but the owner)", L"O:BAD:", true, true},
      {"no access list at all", L"O:BA", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case and freed at the end of the round, after both checks have used it.
    const Descriptor d(c.sddl);
    ASSERT_TRUE(d.ok) << "SDDL not understood";
    EXPECT_EQ(platform::win::only_administrators_may_change(d.sd, FolderUse::on_the_way), c.on_the_way);
    EXPECT_EQ(platform::win::only_administrators_may_change(d.sd, FolderUse::worked_in), c.worked_in);
  }
}

// The folder's owner and access list as the system reports them, for failure messages.
std::string sddl_of(const fs::path& folder) {
  // Never fails the test itself: when the descriptor cannot be read or converted, a placeholder
  // text goes into the message instead.
  PSECURITY_DESCRIPTOR sd = nullptr;
  // A copy, because the system call takes a pointer to text that is not const.
  std::wstring path = folder.native();
  if (::GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return "<unreadable>";
  }
  LPWSTR text = nullptr;
  std::string out = "<not convertible>";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
    // Copies the text before the buffer that the system allocated for it is freed.
    out = fs::path(text).string();
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

// The check can be given one more account that may own and change the folder. The same descriptor
// is refused without that account and accepted with it.
TEST(FolderSecurity, TestRootOwnerStandsInForTheAdministrators) {
  const wchar_t* user = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  const Descriptor owned(std::wstring(L"O:") + user + L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")(A;;0x1200a9;;;WD)");
  ASSERT_TRUE(owned.ok);
  PSID sid = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(user, &sid));
  EXPECT_FALSE(platform::win::only_administrators_may_change(owned.sd, FolderUse::worked_in));
  EXPECT_TRUE(platform::win::only_administrators_may_change(owned.sd, FolderUse::worked_in, sid));
  // The extra account excuses only itself: a write entry for the users group still makes the
  // folder refused.
  const Descriptor loosened(std::wstring(L"O:") + user + L"D:(A;OICI;FA;;;" + user + L")(A;;FW;;;BU)");
  ASSERT_TRUE(loosened.ok);
  EXPECT_FALSE(platform::win::only_administrators_may_change(loosened.sd, FolderUse::worked_in, sid));
  ::LocalFree(sid);

  // On disk: the folders of a test root belong to the account that runs the tests.
  test::TempDir dir;
  const fs::path top = dir.path() / "ProgramFilesCommon";
  ASSERT_TRUE(platform::create_folders(top / "VST3"));
  // The same folders are checked before and after the test root is set, so the later trust must
  // come from the setting and not from the folders.
  EXPECT_FALSE(platform::folder_chain_trusted(top / "VST3", top)) << sddl_of(top);
  platform::set_test_root_for_test(dir.path());
  EXPECT_TRUE(platform::folder_chain_trusted(top / "VST3", top)) << sddl_of(top);
  // The setting holds for the whole process; left in place, it would change what the later tests
  // get from folder_chain_trusted. The EXPECT checks above do not return early, so this line is
  // reached even when they fail.
  platform::set_test_root_for_test(std::nullopt);
}

// What the helper makes where nothing is inherited takes the token's default list.
TEST(FolderSecurity, CreationMaskLeavesChangesToTheAdministrators) {
  // Acts on the running process and is not undone here, so it stays in force for the tests that
  // run after this one in the same process.
  platform::restrict_creation_mask();
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // Receives a small structure and, behind it, the list it points to, so the buffer must live
  // until the last check. A list too long for it makes the call fail, which the assertion on the
  // result reports.
  std::vector<std::uint8_t> buffer(4096);
  DWORD size = 0;
  // The result is kept and asserted later, because a failed assertion returns at once and would
  // leave the token open.
  const BOOL read = ::GetTokenInformation(token, TokenDefaultDacl, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  ::CloseHandle(token);
  ASSERT_TRUE(read);
  // The token holds only a list. The check also wants an owner, so a descriptor is put together
  // with the administrators as owner, which leaves the list alone to decide the outcome.
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof(admins);
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &sid_size));
  // The descriptor stores only pointers to the owner and the list, so both buffers must outlive
  // it.
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&sd, admins, FALSE));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<TOKEN_DEFAULT_DACL*>(buffer.data())->DefaultDacl,
                                          FALSE));
  EXPECT_TRUE(platform::win::only_administrators_may_change(&sd, FolderUse::worked_in));
}

// A list that is present but null lets everyone do everything, whereas an empty list lets nobody
// in; the empty one is trusted in the table above. The descriptor is made by hand to get exactly
// this state.
TEST(FolderSecurity, NullAccessListGrantsEverythingToEveryone) {
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(admins);
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&sd, admins, FALSE));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  EXPECT_FALSE(platform::win::only_administrators_may_change(&sd, FolderUse::on_the_way));
  EXPECT_FALSE(platform::win::only_administrators_may_change(&sd, FolderUse::worked_in));
}

// Gives a folder the owner and access list from the text and returns true only when the owner is
// found there afterwards. Naming the administrators as owner takes an elevated process, so false
// is an expected answer and callers must check it.
bool set_security(const fs::path& folder, const std::wstring& sddl) {
  const Descriptor d(sddl);
  if (!d.ok) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ::GetSecurityDescriptorOwner(d.sd, &owner, &defaulted);
  ::GetSecurityDescriptorDacl(d.sd, &present, &dacl, &defaulted);
  std::wstring path = folder.native();
  // The protected flag keeps out entries from the folder above, so the folder has exactly the list
  // given. Without it, a later change to the parent's inheritable entries could reach this folder
  // too.
  if (::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  PROTECTED_DACL_SECURITY_INFORMATION,
                              owner, nullptr, dacl, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // Some systems take the call and keep nothing (Wine on a file system without extended
  // attributes): only an owner read back as set counts.
  PSECURITY_DESCRIPTOR back = nullptr;
  PSID kept = nullptr;
  if (::GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &kept, nullptr, nullptr,
                              nullptr, &back) != ERROR_SUCCESS) {
    return false;
  }
  // The owner read back lies inside the descriptor, so it is compared before that is freed.
  const bool same = kept != nullptr && ::EqualSid(kept, owner);
  ::LocalFree(back);
  return same;
}

// Each step loosens one folder, checks the answer and puts the strict list back, so a refusal can
// be traced to a single entry. Folders that do not exist yet are judged by what they would
// inherit.
TEST(FolderSecurity, ChainOnDiskIsReadFolderByFolder) {
  test::TempDir dir;
  const fs::path top = dir.path() / "Common Files";
  const fs::path vst3 = top / "VST3";
  ASSERT_TRUE(platform::create_folders(vst3));
  // Both folders need the strict list, the upper one as well, since one untrusted folder on the
  // way spoils the chain.
  if (!set_security(top, OWNED_BY_ADMINS) || !set_security(vst3, OWNED_BY_ADMINS)) {
    GTEST_SKIP() << "this system does not keep a folder's owner and access list as set";
  }
  EXPECT_TRUE(platform::folder_chain_trusted(vst3, top)) << sddl_of(top) << "\n" << sddl_of(vst3);
  EXPECT_TRUE(platform::folder_chain_trusted(vst3 / "missing" / "deeper", top)) << "missing folders are made safely";

  // Users may add folders to the plug-in folder: refused.
  ASSERT_TRUE(set_security(vst3, OWNED_BY_ADMINS L"(A;;0x4;;;BU)"));
  EXPECT_FALSE(platform::folder_chain_trusted(vst3, top));
  // Restored first, so that the next checks depend on the upper folder alone.
  ASSERT_TRUE(set_security(vst3, OWNED_BY_ADMINS));

  // What a missing plug-in folder would inherit from the folder above counts.
  ASSERT_TRUE(set_security(top, OWNED_BY_ADMINS L"(A;OICIIO;GA;;;BU)"));
  // The new entry is inherit-only: it gives users nothing on the upper folder itself, and the
  // protected list below does not take it over. A folder made new beside it would, so the next
  // line expects a refusal.
  EXPECT_TRUE(platform::folder_chain_trusted(vst3, top)) << "the existing folder has its own list";
  EXPECT_FALSE(platform::folder_chain_trusted(top / "Other VST3", top));
  ASSERT_TRUE(set_security(top, OWNED_BY_ADMINS));

  // Here the folder is the parent of the given top, so walking up from it never meets the top.
  EXPECT_FALSE(platform::folder_chain_trusted(dir.path(), top)) << "a folder above the top is no part of the chain";
}

TEST(FolderSecurity, LinkOnTheChainIsRefused) {
  test::TempDir dir;
  const fs::path top = dir.path() / "Common Files";
  // The link's target is a real folder below the same top, so the link neither dangles nor leads
  // out of the chain.
  ASSERT_TRUE(platform::create_folders(top / "real"));
  if (!test::make_symlink(top / "real", top / "VST3", true)) GTEST_SKIP() << "this system makes no usable links";
  EXPECT_FALSE(platform::folder_chain_trusted(top / "VST3", top));
}

}  // namespace
}  // namespace orvane
