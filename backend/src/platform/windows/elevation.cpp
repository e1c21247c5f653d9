#include "platform/elevation.h"

#include "platform/fs.h"
#include "platform/windows/win32.h"

namespace orvane::platform {

struct CallerRights::Saved {};

bool running_elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const win::Handle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) return false;
  return elevation.TokenIsElevated != 0;
}

// New files and folders take their rights from the folder they are made in (its inheritable
// access list), not from a mask of the process.
void restrict_creation_mask() {}

// The elevated copy runs as the same user as the application that asked for it: there is no
// other user's rights to take.
CallerRights::CallerRights() = default;
CallerRights::~CallerRights() = default;

// Links anywhere on the chain are refused; who may write the folders is left to their access
// lists, which the system's setup gives the program files folders.
bool folder_chain_trusted(const std::filesystem::path& folder, const std::filesystem::path& top) {
  const auto normal = [](const std::filesystem::path& p) {
    auto out = p.lexically_normal();
    if (out.filename().empty() && out.has_relative_path()) out = out.parent_path();
    return out;
  };
  const auto start = normal(folder);
  const auto end = normal(top);
  const auto rel = start.lexically_relative(end);
  if (rel.empty() || *rel.begin() == "..") return false;
  for (auto path = start;; path = path.parent_path()) {
    const auto meta = metadata_no_follow(path);
    if (!meta) {
      if (meta.error() != FsError::not_found) return false;
    } else if (meta->type != EntryType::directory) {
      return false;
    }
    if (path == end || path == path.parent_path()) break;
  }
  return true;
}

}  // namespace orvane::platform
