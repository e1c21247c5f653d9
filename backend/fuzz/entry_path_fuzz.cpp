// Feeds check_entry_path and checks what an accepted path promises the extractor.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installer/entry_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto result = orvane::installer::check_entry_path(path);
  if (!result) {
    // A refusal must carry this one error code and a detail that says why.
    if (result.error() != orvane::installer::InstallerError::archive_rejected || result.error().detail().empty()) {
      std::abort();
    }
    return 0;
  }
  if (path.empty() || path.size() > 240 || path.front() == '/' || path.back() == '/') std::abort();
  if (path.find("//") != std::string_view::npos) std::abort();
  // Read as unsigned char, since a signed char would make bytes from 0x80 up negative and the
  // first test would miss them.
  for (unsigned char c : path) {
    if (c >= 0x80 || c == '\\' || c == ':' || c < 0x20) std::abort();
  }
  const std::string_view padded_dotdot[] = {"/../", "/./"};
  // The added slashes let one search find a dot component anywhere: ".." becomes "/../" and "a/.."
  // becomes "/a/../", while "a..b" does not match.
  const std::string wrapped = "/" + std::string(path) + "/";
  for (auto bad : padded_dotdot) {
    if (wrapped.find(bad) != std::string::npos) std::abort();
  }
  return 0;
}
