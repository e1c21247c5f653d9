/*
 * Handles running as root on behalf of another user. A CallerRights object switches the effective
 * user, group and supplementary groups to the pkexec caller for its lifetime, and its destructor
 * switches back. A separate check tells whether a folder and its parents up to a given top can be
 * changed by root only.
 */
#include "platform/elevation.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::platform {

namespace {

// pkexec names the user who asked for the elevation; it clears the rest of the environment, so
// the caller cannot set this to someone else.
std::optional<uid_t> pkexec_caller() {
  const char* value = std::getenv("PKEXEC_UID");
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  uid_t uid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // The whole value must be a number: "1000" passes, "1000x" and "-1" do not.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return uid;
}

}  // namespace

struct CallerRights::Saved {
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Looks at the effective user, so it answers false while a CallerRights has dropped to the caller.
bool running_elevated() { return ::geteuid() == 0; }

void restrict_creation_mask() { ::umask(022); }

CallerRights::CallerRights() {
  if (::geteuid() != 0) return;
  const auto uid = pkexec_caller();
  if (!uid) {
    // A PKEXEC_UID that does not parse is not trusted to mean "nobody to drop to".
    ok_ = std::getenv("PKEXEC_UID") == nullptr;
    return;
  }
  if (*uid == 0) return;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    ok_ = false;
    return;
  }
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When the array is too small the call fails but stores the needed size in count: with 40
  // groups, the second try has room for 40.
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
      ok_ = false;
      return;
    }
  }
  groups.resize(static_cast<std::size_t>(count));

  auto saved = std::make_unique<Saved>();
  saved->gid = ::getegid();
  const int own = ::getgroups(0, nullptr);
  if (own < 0) {
    ok_ = false;
    return;
  }
  saved->groups.resize(static_cast<std::size_t>(own));
  if (::getgroups(own, saved->groups.data()) != own) {
    ok_ = false;
    return;
  }
  if (::setgroups(groups.size(), groups.data()) != 0) {
    ok_ = false;
    return;
  }
  // The user id goes last, as changing groups needs root. If either call fails the process is
  // therefore still root and can put the groups back.
  if (::setegid(entry.pw_gid) != 0 || ::seteuid(*uid) != 0) {
    if (::setegid(saved->gid) != 0 || ::setgroups(saved->groups.size(), saved->groups.data()) != 0) std::abort();
    ok_ = false;
    return;
  }
  // Set only after the full switch, so the destructor restores nothing otherwise.
  saved_ = std::move(saved);
}

CallerRights::~CallerRights() {
  if (!saved_) return;
  // Going back must work; carrying on with the wrong rights is never an option.
  if (::seteuid(0) != 0 || ::setegid(saved_->gid) != 0 ||
      ::setgroups(saved_->groups.size(), saved_->groups.data()) != 0) {
    std::abort();
  }
}

bool folder_chain_trusted(const std::filesystem::path& folder, const std::filesystem::path& top) {
  const auto normal = [](const std::filesystem::path& p) {
    auto out = p.lexically_normal();
    // "/opt/app/" has an empty last component; dropping it lets the path compare equal to
    // "/opt/app".
    if (out.filename().empty() && out.has_relative_path()) out = out.parent_path();
    return out;
  };
  const auto start = normal(folder);
  const auto end = normal(top);
  const auto rel = start.lexically_relative(end);
  // Refuses a folder outside top, which the upward walk would never meet.
  if (rel.empty() || *rel.begin() == "..") return false;
  for (auto path = start;; path = path.parent_path()) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // A missing folder is passed over, but its parents are still checked.
      if (errno != ENOENT) return false;
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return false;
    }
    if (path == end || path == path.parent_path()) break;
  }
  return true;
}

}  // namespace orvane::platform
