/*
 * Holds what a test asks for until the session store collects it: a reset flag that is handed out
 * once, and an opener that stays until the next reset.
 */
#include "session/session_store.h"

#include <mutex>
#include <utility>

#include "session/test_hooks.h"

namespace orvane::session {

namespace {
std::mutex g_mutex;
bool g_reset = false;
std::function<std::unique_ptr<platform::CredentialStore>()> g_open;
}  // namespace

void reset_credential_store_for_test(std::function<std::unique_ptr<platform::CredentialStore>()> open) {
  std::lock_guard lock(g_mutex);
  g_reset = true;
  g_open = std::move(open);
}

bool test_hooks::take_store_reset() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_reset, false);
}

std::optional<std::unique_ptr<platform::CredentialStore>> test_hooks::open_stand_in_store() {
  std::function<std::unique_ptr<platform::CredentialStore>()> open;
  {
    // Copied out so that the opener runs without the lock and may itself request a reset.
    std::lock_guard lock(g_mutex);
    open = g_open;
  }
  if (!open) return std::nullopt;
  return open();
}

}  // namespace orvane::session
