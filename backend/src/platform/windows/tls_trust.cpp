// Extra CAs for libcurl over Schannel: handed over as an in-memory PEM blob, which makes them the
// download's trusted roots (Schannel builds the chain against them alone).
#include "platform/tls_trust.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace orvane::platform {

namespace {

class SchannelCas final : public ExtraCas {
 public:
  explicit SchannelCas(std::string pem) : pem_(std::move(pem)) {}
  bool apply(void* curl_easy) const override {
    CURL* h = static_cast<CURL*>(curl_easy);
    curl_blob blob{const_cast<char*>(pem_.data()), pem_.size(), CURL_BLOB_COPY};
    // A private CA publishes no revocation list: an unknown revocation state is no failure here.
    return curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) == CURLE_OK;
  }

 private:
  std::string pem_;
};

}  // namespace

std::unique_ptr<ExtraCas> load_extra_cas(const std::filesystem::path& pem_file, std::uint64_t max_bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(pem_file, ec);
  if (ec || size > max_bytes) return nullptr;
  std::ifstream in(pem_file, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if ((!in && !in.eof()) || pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return nullptr;
  return std::make_unique<SchannelCas>(std::move(pem));
}

}  // namespace orvane::platform
