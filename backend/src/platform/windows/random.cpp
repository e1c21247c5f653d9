#include "platform/random.h"


#include <mutex>

#include "platform/windows/win32.h"

#include <bcrypt.h>

namespace orvane::platform {

namespace {

std::mutex g_mutex;
std::function<bool(std::span<std::uint8_t>)> g_override;

// ProcessPrng lives in bcryptprimitives.dll and is in no import library of the toolchain; the
// system generator behind BCryptGenRandom is the same one on systems without it.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = [] {
    HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFn{nullptr};
    return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
  }();
  return fn;
}

}  // namespace

bool fill_random(std::span<std::uint8_t> out) noexcept {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return g_override(out);
  }
  if (out.empty()) return true;
  if (const auto prng = process_prng()) return prng(out.data(), out.size()) != FALSE;
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 0x10000000));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    done += chunk;
  }
  return true;
}

void set_random_source_for_test(std::function<bool(std::span<std::uint8_t>)> source) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(source);
}

}  // namespace orvane::platform
