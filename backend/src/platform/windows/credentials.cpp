// Credentials in the Windows Credential Manager: generic credentials of the signed-in user,
// persisted on this computer only (they survive the logon session but do not roam).
#include "platform/credentials.h"


#include <string>

#include "platform/windows/win32.h"

#include <wincred.h>

namespace orvane::platform {

namespace {

struct CredFreer {
  void operator()(PCREDENTIALW cred) const noexcept {
    // The system's copy of the secret is wiped before it is released.
    if (cred->CredentialBlob != nullptr) ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    ::CredFree(cred);
  }
};

// One credential's address: the target name "<account>.<service>" and the account as user name.
// An empty part or an embedded NUL names nothing.
struct Address {
  std::wstring target;
  std::wstring user;
};
std::optional<Address> address(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty() || service.find('\0') != std::string_view::npos ||
      account.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  auto target = win::wide(std::string(account) + "." + std::string(service));
  auto user = win::wide(account);
  if (!target || !user) return std::nullopt;
  return Address{std::move(*target), std::move(*user)};
}

class CredentialManagerStore final : public CredentialStore {
 public:
  CredentialRead get(std::string_view service, std::string_view account, SecretBuffer& out) override {
    const auto at = address(service, account);
    if (!at) return CredentialRead::failed;
    PCREDENTIALW raw = nullptr;
    if (!::CredReadW(at->target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
      return ::GetLastError() == ERROR_NOT_FOUND ? CredentialRead::missing : CredentialRead::failed;
    }
    const std::unique_ptr<CREDENTIALW, CredFreer> cred(raw);
    out.assign({cred->CredentialBlob, cred->CredentialBlobSize});
    return CredentialRead::found;
  }

  bool set(std::string_view service, std::string_view account, std::span<const std::uint8_t> secret) override {
    const auto at = address(service, account);
    if (!at || secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return false;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = const_cast<LPWSTR>(at->target.c_str());
    cred.UserName = const_cast<LPWSTR>(at->user.c_str());
    cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
    cred.CredentialBlob = const_cast<LPBYTE>(secret.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return ::CredWriteW(&cred, 0) != FALSE;
  }

  bool remove(std::string_view service, std::string_view account) override {
    const auto at = address(service, account);
    if (!at) return false;
    return ::CredDeleteW(at->target.c_str(), CRED_TYPE_GENERIC, 0) != FALSE || ::GetLastError() == ERROR_NOT_FOUND;
  }
};

}  // namespace

// The Credential Manager needs no session to open: the store is always reachable here.
std::unique_ptr<CredentialStore> open_system_credential_store() {
  return std::make_unique<CredentialManagerStore>();
}

}  // namespace orvane::platform
