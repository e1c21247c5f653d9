#pragma once
// An exclusive claim on a folder among the copies of this program, whichever user runs them: the
// engine in a user's process and an elevated helper of another copy take turns instead of working
// on the same files at once. Programs that do not ask are not kept out.

#include <filesystem>

#include "platform/fs.h"

namespace orvane::platform {

// Claims the existing folder `folder` (never through a link) until the returned value goes.
// FsError::in_use while another holder has the claim; never waits.
FsResult<HeldFile> claim_folder(const std::filesystem::path& folder);

}  // namespace orvane::platform
