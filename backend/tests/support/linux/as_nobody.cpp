/*
 * Gives up root's effective user and group for the life of a scope, and does nothing when the
 * process is not root.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/test_roots.h"

namespace orvane::test {

AsNobody::AsNobody() {
  if (::geteuid() != 0) return;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) throw std::runtime_error("no user nobody");
  // The group goes first, since without user id 0 the process may no longer change it; the
  // destructor restores in the reverse order.
  if (::setegid(nobody->pw_gid) != 0 || ::seteuid(nobody->pw_uid) != 0) throw std::runtime_error("seteuid failed");
  switched_ = true;
}

AsNobody::~AsNobody() {
  if (!switched_) return;
  if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
}

bool AsNobody::drops_rights() { return true; }

}  // namespace orvane::test
