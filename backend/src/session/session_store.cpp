#include "session/session_store.h"

#include <mutex>
#include <span>

#include "session/test_hooks.h"

namespace orvane::session {

static_assert(kRefreshTokenPrefix.size() == 5, "the refresh-token prefix has five characters");

namespace {

using platform::CredentialRead;
using platform::CredentialStore;

constexpr std::size_t kMinTokenBytes = 6;
constexpr std::size_t kMaxTokenBytes = 256;

// One lock serialises every credential operation of the process, the store's set-up included.
struct StoreState {
  std::mutex mutex;
  bool initialised = false;
  std::unique_ptr<CredentialStore> store;  // null after a failed set-up: it is not retried
};

// Never destroyed: worker threads may still use it while the process ends.
StoreState& state() {
  static auto* s = new StoreState;
  return *s;
}

// Caller holds the lock. Runs the set-up at most once per process (per reset in tests).
CredentialStore* credential_entry(StoreState& s) {
  if (test_hooks::take_store_reset()) {
    s.initialised = false;
    s.store.reset();
  }
  if (!s.initialised) {
    s.initialised = true;
    try {
      auto stand_in = test_hooks::open_stand_in_store();
      s.store = stand_in ? std::move(*stand_in) : platform::open_system_credential_store();
    } catch (...) {
      s.store = nullptr;
    }
  }
  return s.store.get();
}

bool is_alnum_ascii(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string_view code_text(SecureStoreError error) noexcept {
  switch (error) {
    case SecureStoreError::invalid_input: return "invalid_input";
    case SecureStoreError::secure_storage_unavailable: return "secure_storage_unavailable";
  }
  return "secure_storage_unavailable";
}

bool is_refresh_token(std::string_view text) noexcept {
  if (text.size() < kMinTokenBytes || text.size() > kMaxTokenBytes) return false;
  if (!text.starts_with(kRefreshTokenPrefix)) return false;
  for (const char ch : text.substr(kRefreshTokenPrefix.size())) {
    if (!is_alnum_ascii(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

std::expected<void, SecureStoreError> save_session(std::string_view token) try {
  if (!is_refresh_token(token)) return std::unexpected(SecureStoreError::invalid_input);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* store = credential_entry(s);
  if (store == nullptr || !store->set(kCredentialService, kSessionAccount, as_bytes(token))) {
    return std::unexpected(SecureStoreError::secure_storage_unavailable);
  }
  return {};
} catch (...) {
  return std::unexpected(SecureStoreError::secure_storage_unavailable);
}

std::expected<std::optional<std::string>, SecureStoreError> load_session() try {
  // Declared before the lock so it is wiped (in its destructor) on every way out.
  platform::SecretBuffer buffer;
  CredentialRead read = CredentialRead::failed;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* store = credential_entry(s);
    if (store == nullptr) return std::unexpected(SecureStoreError::secure_storage_unavailable);
    read = store->get(kCredentialService, kSessionAccount, buffer);
  }
  switch (read) {
    case CredentialRead::failed: return std::unexpected(SecureStoreError::secure_storage_unavailable);
    case CredentialRead::missing: return std::optional<std::string>{};
    case CredentialRead::found: break;
  }
  const auto bytes = buffer.bytes();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The form is ASCII only, so a value of the form is valid UTF-8 as well. Another value stays stored.
  if (!is_refresh_token(text)) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(text));
} catch (...) {
  return std::unexpected(SecureStoreError::secure_storage_unavailable);
}

std::expected<void, SecureStoreError> clear_session() try {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* store = credential_entry(s);
  if (store == nullptr || !store->remove(kCredentialService, kSessionAccount)) {
    return std::unexpected(SecureStoreError::secure_storage_unavailable);
  }
  return {};
} catch (...) {
  return std::unexpected(SecureStoreError::secure_storage_unavailable);
}

}  // namespace orvane::session
