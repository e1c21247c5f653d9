#pragma once
// The file layer's error for a system call's errno, shared by the Linux files that make them.

#include <cerrno>

#include "platform/fs.h"

namespace orvane::platform::posix {

inline FsError from_errno(int err) noexcept {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return FsError::not_found;
    case EACCES:
    case EPERM: return FsError::access_denied;
    case EEXIST:
    case ENOTEMPTY: return FsError::exists;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return FsError::in_use;
    default: return FsError::other;
  }
}

}  // namespace orvane::platform::posix
