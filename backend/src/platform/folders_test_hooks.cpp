/*
 * Lets tests move the folder roots elsewhere. A root's own override wins; otherwise a test root,
 * set here or taken from env_test_root, gets a fixed subfolder per root. With neither, moved_root
 * returns nothing.
 */
#include "platform/folders.h"

#include <array>
#include <mutex>

#include "platform/system_folder.h"
#include "platform/test_hooks.h"

namespace orvane::platform {

namespace {

// Must stay above the highest Root value, since g_overrides is indexed by it unchecked.
constexpr std::size_t kRoots = 4;

std::mutex g_mutex;
std::array<std::optional<std::filesystem::path>, kRoots> g_overrides;
std::optional<std::filesystem::path> g_test_root;

}  // namespace

std::string_view root_under_test_root(Root root) noexcept {
  switch (root) {
    case Root::program_files_common: return "ProgramFilesCommon";
    case Root::program_files: return "ProgramFiles";
    case Root::registry: return "registry";
    case Root::drives: return "drives";
  }
  return "other";
}

std::optional<std::filesystem::path> test_root() {
  {
    std::lock_guard lock(g_mutex);
    if (g_test_root) return g_test_root;
  }
  return env_test_root();
}

void set_root_for_test(Root root, std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(g_mutex);
  g_overrides[static_cast<std::size_t>(root)] = std::move(folder);
}

void set_test_root_for_test(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(g_mutex);
  g_test_root = std::move(folder);
  // Drops earlier overrides, so a test sets the test root first and single roots after it.
  for (auto& over : g_overrides) over.reset();
}

std::optional<std::filesystem::path> test_hooks::moved_root(Root root) {
  {
    std::lock_guard lock(g_mutex);
    // The lock ends with this block because test_root takes the same non-recursive mutex.
    if (const auto& over = g_overrides[static_cast<std::size_t>(root)]) return over;
  }
  if (auto base = test_root()) return *base / root_under_test_root(root);
  return std::nullopt;
}

}  // namespace orvane::platform
