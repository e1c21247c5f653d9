#pragma once
// Whether a folder's security descriptor leaves it to the system's administrators alone: the
// Windows side of "owned by root, writable by nobody else".

#include "platform/windows/win32.h"

namespace orvane::platform::win {

// How a folder of a checked chain is used. The entries that only pass to what is created inside
// (inherit-only ones) matter for the folder the work happens in, not for those above it: what
// they would pass on to an existing folder below is already part of that folder's own list.
enum class FolderUse {
  on_the_way,   // a folder above the one worked in
  worked_in,    // the folder whose new entries inherit from it
};

// True when the owner is SYSTEM, Administrators or TrustedInstaller and no allow entry that
// applies grants a change (write or append data, delete, delete a child, write the access list or
// the owner, or GENERIC_WRITE / GENERIC_ALL) to anyone else. An absent or null access list grants
// everything to everyone and fails; CREATOR OWNER stands for whoever creates an entry, which is
// the elevated helper itself.
// `also_trusted`, when given, counts as one of the administrators (a test root's owner).
bool only_administrators_may_change(PSECURITY_DESCRIPTOR descriptor, FolderUse use, PSID also_trusted = nullptr);

}  // namespace orvane::platform::win
