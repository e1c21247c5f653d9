#include "platform/random.h"

#include "platform/test_hooks.h"
#include "platform/windows/win32.h"

#include <bcrypt.h>

namespace orvane::platform {

namespace {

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
  if (const auto stand_in = test_hooks::stand_in_random(out)) return *stand_in;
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

}  // namespace orvane::platform
