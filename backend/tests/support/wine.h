#pragma once
// Whether the tests run under Wine, whose TLS client (Schannel) differs from Windows' in two ways
// the download tests see: it checks no certificate against the system store, and it reports a
// body that ends with the connection as a failure.

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

namespace orvane::test {

inline bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace orvane::test
