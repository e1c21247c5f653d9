// Extra CAs for libcurl over OpenSSL: added to the system store of each TLS context.
#include "platform/tls_trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace orvane::platform {

namespace {

struct X509Deleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;
using Certificates = std::vector<Certificate>;

// libcurl calls this for a new SSL_CTX before the handshake, with the pointer that apply()
// registered as user data. The store takes its own reference to each certificate, so the vector
// keeps its ownership.
CURLcode add_certificates(CURL*, void* ssl_ctx, void* user) {
  const auto* certs = static_cast<const Certificates*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
  for (const auto& cert : *certs) X509_STORE_add_cert(store, cert.get());  // a duplicate is no failure
  // Errors left in this thread's queue by an add could otherwise be taken for failures of a later
  // TLS call.
  ERR_clear_error();
  return CURLE_OK;
}

class OpenSslCas final : public ExtraCas {
 public:
  explicit OpenSslCas(Certificates certs) : certs_(std::move(certs)) {}
  bool apply(void* curl_easy) const override {
    CURL* h = static_cast<CURL*>(curl_easy);
    // The handle receives the address of certs_, not a copy, so this object must outlive the
    // transfers made with it.
    return curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_certificates) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(&certs_))) ==
               CURLE_OK;
  }

 private:
  Certificates certs_;
};

}  // namespace

std::unique_ptr<ExtraCas> load_extra_cas(const std::filesystem::path& pem_file, std::uint64_t max_bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(pem_file, ec);
  if (ec || size > max_bytes) return nullptr;
  std::ifstream in(pem_file, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that did not open has its fail bit set without end-of-file, and ends here.
  if (!in && !in.eof()) return nullptr;
  // The BIO reads straight from the string's memory, so pem must stay alive and unchanged until
  // parsing is done.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Certificates certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  ERR_clear_error();  // the end of the file reads as an error
  if (certs.empty()) return nullptr;
  return std::make_unique<OpenSslCas>(std::move(certs));
}

}  // namespace orvane::platform
