#pragma once
// Where tests stand in for the credential store. Builds with tests (ORVANE_TEST_HOOKS) keep what
// reset_credential_store_for_test set in session_store_test_hooks.cpp; every other build gets the
// inline answers below, "no stand-in", and has neither the setter nor anything it set.

#include <memory>
#include <optional>

#include "platform/credentials.h"

namespace orvane::session::test_hooks {

#if ORVANE_TEST_HOOKS
// True once after each reset_credential_store_for_test: the store opened before is forgotten.
bool take_store_reset();
// The store that the last reset's function opens (it may be null, or throw); nothing when that
// reset restored the system's store.
std::optional<std::unique_ptr<platform::CredentialStore>> open_stand_in_store();
#else
inline bool take_store_reset() { return false; }
inline std::optional<std::unique_ptr<platform::CredentialStore>> open_stand_in_store() { return std::nullopt; }
#endif

}  // namespace orvane::session::test_hooks
