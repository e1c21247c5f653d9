#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<bool(std::span<std::uint8_t>)> g_override;
}  // namespace

bool fill_random(std::span<std::uint8_t> out) noexcept {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return g_override(out);
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void set_random_source_for_test(std::function<bool(std::span<std::uint8_t>)> source) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(source);
}

}  // namespace orvane::platform
