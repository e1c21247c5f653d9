/*
 * Makes a TLS handshake with a server and, when its certificate chain and host name verify,
 * registers that certificate with the web context for that host. The certificate passes between
 * the OpenSSL half and the GLib half as PEM text, so neither handles the other's objects. The
 * first attempt blocks the caller; later ones run on a detached thread, which hands the result to
 * the main loop because WebKit is used from there only.
 */
#include "shell/webkitgtk/dev_trust.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "shell/url.h"

namespace orvane::shell {

namespace {

// The free function is a template argument, so the deleter stores nothing. BIO chains need
// BIO_free_all, which frees the TLS layer and the socket layer beneath it.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using SslCtx = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// The server's leaf certificate in PEM, when it verifies against `ca_file` for `host`.
std::optional<std::string> verified_peer_pem(const std::string& host, const std::string& port, const std::string& ca_file) {
  SslCtx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1) return std::nullopt;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  Bio bio(BIO_new_ssl_connect(ctx.get()));
  if (!bio) return std::nullopt;
  const std::string target = host + ":" + port;
  BIO_set_conn_hostname(bio.get(), target.c_str());
  SSL* ssl = nullptr;
  BIO_get_ssl(bio.get(), &ssl);
  if (ssl == nullptr) return std::nullopt;
  // The first call names the host to the server, which may choose its certificate by it; the
  // second makes verification compare the name. Both must precede the handshake.
  SSL_set_tlsext_host_name(ssl, host.c_str());
  if (SSL_set1_host(ssl, host.c_str()) != 1) return std::nullopt;
  if (BIO_do_handshake(bio.get()) <= 0 || SSL_get_verify_result(ssl) != X509_V_OK) return std::nullopt;
  X509Ptr peer(SSL_get1_peer_certificate(ssl));
  if (!peer) return std::nullopt;
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), peer.get()) != 1) return std::nullopt;
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  // The memory BIO still owns these bytes, so they are copied before it is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

void allow(WebKitWebContext* context, const std::string& host, const std::string& pem) {
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
  if (cert == nullptr) {
    g_clear_error(&error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
  g_object_unref(cert);
}

}  // namespace

void trust_development_server(WebKitWebContext* context, const std::string& server_origin, const std::string& ca_file) {
  const auto parts = parse_url_parts(server_origin);
  if (!parts || parts->scheme != "https" || !parts->host) return;
  std::error_code ec;
  if (!std::filesystem::exists(ca_file, ec)) return;
  const std::string host = *parts->host;
  const std::string port = parts->port.value_or("443");
  if (auto pem = verified_peer_pem(host, port, ca_file)) {
    allow(context, host, *pem);
    return;
  }
  std::thread([context, host, port, ca_file] {
    // 120 rounds of 500 ms give about 60 seconds of waiting, plus the time the handshakes take.
    for (int attempt = 0; attempt < 120; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (auto pem = verified_peer_pem(host, port, ca_file)) {
        auto* job = new std::function<void()>([context, host, pem = *pem] { allow(context, host, pem); });
        g_idle_add(
            [](gpointer data) -> gboolean {
              auto* fn = static_cast<std::function<void()>*>(data);
              (*fn)();
              // The idle source runs once, so the job is freed here.
              delete fn;
              return G_SOURCE_REMOVE;
            },
            job);
        return;
      }
    }
  }).detach();
}

}  // namespace orvane::shell
