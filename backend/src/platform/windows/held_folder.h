#pragma once
// A held folder in which a program is started: the program opens its working folder without
// delete sharing, which no handle with the right to remove the folder lets happen. For the run the
// folder stays held, still without delete sharing, but without that right.

#include "platform/fs.h"

namespace orvane::platform::win {

// Gives up the right to rename and remove the held folder; false when it could not be reopened.
bool lend_held_folder(const Folder& folder);
// Takes the right back (where this process has it), so the folder goes through its handle again.
void take_back_held_folder(const Folder& folder);

}  // namespace orvane::platform::win
