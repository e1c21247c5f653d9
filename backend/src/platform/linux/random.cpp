#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/test_hooks.h"

namespace orvane::platform {

bool fill_random(std::span<std::uint8_t> out) noexcept {
  if (const auto stand_in = test_hooks::stand_in_random(out)) return *stand_in;
  std::size_t done = 0;
  while (done < out.size()) {
    // It may return fewer bytes than asked, so each round continues at the first unfilled one.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvane::platform
