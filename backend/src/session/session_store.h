#pragma once
// Keeps the page's sign-in refresh token between runs, in the user's credential store.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials.h"

namespace orvane::session {

enum class SecureStoreError : std::uint8_t { secure_storage_unavailable, invalid_input };

std::string_view code_text(SecureStoreError error) noexcept;

// Fixed address of the session credential. The service is the application's release identifier,
// deliberately independent of the channel suffix the window configuration carries.
inline constexpr std::string_view kCredentialService = "com.orvaneaudio.hub";
inline constexpr std::string_view kSessionAccount = "session-v1";
// Marks a refresh token; shared with the page and the development server.
inline constexpr std::string_view kRefreshTokenPrefix = ORVANE_REFRESH_TOKEN_PREFIX;

// The server's refresh-token form: the prefix, then ASCII letters and digits; 6 to 256 bytes.
bool is_refresh_token(std::string_view text) noexcept;

std::expected<void, SecureStoreError> save_session(std::string_view token);
// The stored token, or nothing when none (or none of the refresh-token form) is stored.
std::expected<std::optional<std::string>, SecureStoreError> load_session();
std::expected<void, SecureStoreError> clear_session();

// Tests: forget the opened store; the next session operation opens one with `open` (once), as at
// process start. An empty function restores the system store. Builds with tests only.
void reset_credential_store_for_test(std::function<std::unique_ptr<platform::CredentialStore>()> open);

}  // namespace orvane::session
