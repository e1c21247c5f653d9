#pragma once
// Extra certificate authorities that an HTTPS download trusts (development and test builds).

#include <cstdint>
#include <filesystem>
#include <memory>

namespace orvane::platform {

class ExtraCas {
 public:
  virtual ~ExtraCas() = default;
  // Makes a libcurl easy handle trust the certificates; false when the client refuses.
  virtual bool apply(void* curl_easy) const = 0;
};

// The certificates of a PEM file of at most `max_bytes`; nullptr when it cannot be read or holds
// none. On Linux they are trusted beside the system's store; Windows' TLS client (Schannel) takes
// them as the only trusted roots of the download.
std::unique_ptr<ExtraCas> load_extra_cas(const std::filesystem::path& pem_file, std::uint64_t max_bytes);

}  // namespace orvane::platform
