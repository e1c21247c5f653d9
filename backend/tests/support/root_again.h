#pragma once
// Takes root's rights back for the life of the scope when the process gave them up (AsNobody),
// as an elevation prompt gives them to the program it starts. POSIX only.

#include <unistd.h>

#include <cstdlib>

namespace orvane::test {

class RootAgain {
 public:
  RootAgain() : uid_(::geteuid()), gid_(::getegid()) {
    if (uid_ != 0 && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
  }
  ~RootAgain() {
    if (uid_ != 0 && (::setegid(gid_) != 0 || ::seteuid(uid_) != 0)) std::abort();
  }
  RootAgain(const RootAgain&) = delete;
  RootAgain& operator=(const RootAgain&) = delete;

 private:
  uid_t uid_;
  gid_t gid_;
};

}  // namespace orvane::test
