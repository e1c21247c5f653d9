#pragma once
// What the elevated helper needs to know about its own rights: whether it has the system's
// administrator rights, whose behalf it acts on, and whether a folder is safe to work in.

#include <filesystem>
#include <memory>

namespace orvane::platform {

// Whether this process runs with administrator rights (root here).
bool running_elevated();

// From now on nothing this process creates is writable by group or others, whatever creation
// mask the starting user had (umask 022 here). Modes given explicitly can only narrow further.
void restrict_creation_mask();

// While alive, files are opened, created and removed with the rights of the user on whose behalf
// this elevated process runs: the user who asked for the elevation (pkexec names that user in
// PKEXEC_UID here). When the process is not elevated, or was started by the administrator
// itself, there is nothing to drop and the scope changes nothing. Scopes do not nest, and no
// other thread may open files while one is alive.
class CallerRights {
 public:
  CallerRights();
  CallerRights(const CallerRights&) = delete;
  CallerRights& operator=(const CallerRights&) = delete;
  ~CallerRights();
  // False when the caller's rights could not be taken: then nothing may be done in the scope.
  bool ok() const noexcept { return ok_; }

 private:
  struct Saved;  // the rights to go back to
  std::unique_ptr<Saved> saved_;
  bool ok_ = true;
};

// Whether `folder` and each of its parents up to `top` (included; `folder` must lie below or at
// `top`) is, where it exists, a real folder (not a link) that belongs to the administrator and
// that neither group nor others may write, as privileged tools require of their own folders.
// A missing folder passes: it will be created with safe rights.
bool folder_chain_trusted(const std::filesystem::path& folder, const std::filesystem::path& top);

}  // namespace orvane::platform
