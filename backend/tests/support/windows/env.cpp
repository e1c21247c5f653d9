// Both copies: the run time's (getenv in this process) and the system's (inherited by programs
// this process starts).
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>

#include "platform/utf16.h"
#include "support/env.h"

namespace orvane::test {

namespace {
std::wstring wide(const std::string& text) {
  const auto units = platform::utf8_to_utf16(text).value_or(u"");
  return std::wstring(units.begin(), units.end());
}
}  // namespace

void set_env(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
  ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void unset_env(const std::string& name) {
  ::_putenv_s(name.c_str(), "");
  ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}

}  // namespace orvane::test
