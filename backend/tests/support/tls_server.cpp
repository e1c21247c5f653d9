// The scriptable HTTPS test server: OpenSSL over plain sockets, one thread per connection.
#include "support/tls_server.h"

#include "platform/fs.h"
#include "support/sockets.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct CtxDeleter {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using Ctx = std::unique_ptr<SSL_CTX, CtxDeleter>;
using Ssl = std::unique_ptr<SSL, SslDeleter>;

// A certificate with its private key. Both are owned here, and an issuer must outlive the
// make_identity call that signs with it.
struct Identity {
  Key key;
  Cert cert;
};

// Prints OpenSSL's queued errors first, since the exception carries only the short text.
[[noreturn]] void die(const char* what) {
  ERR_print_errors_fp(stderr);
  throw std::runtime_error(what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the keys that "hash" and "keyid" values are computed from, so the
  // subject's public key must be set before this is called.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) die("certificate extension");
  X509_EXTENSION_free(ext);
}

// Whether both halves of the certificate's ECDSA signature take the curve's full 32 bytes. Wine's
// certificate chain check refuses a valid signature whose r or s is shorter (about one in a
// hundred), which made the Windows suites fail at random.
bool full_width_signature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  if (signature == nullptr) return false;
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
  if (parsed == nullptr) return false;
  // BN_num_bytes leaves out leading zero bytes. Each half starts with a zero byte about once in
  // 256 signatures, so roughly one in 128 fails here.
  const bool full = BN_num_bytes(ECDSA_SIG_get0_r(parsed)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(parsed)) == 32;
  ECDSA_SIG_free(parsed);
  return full;
}

// A certificate for `key`, signed by `issuer` (itself when null).
Identity make_identity(const char* common_name, const Identity* issuer, bool ca) {
  static std::atomic<long> serial{1};
  Identity id;
  id.key.reset(EVP_EC_gen("P-256"));
  id.cert.reset(X509_new());
  if (!id.key || !id.cert) die("key generation");
  X509* cert = id.cert.get();
  X509_set_version(cert, X509_VERSION_3);
  // Process id and counter together keep serials apart between test processes: process 4321 starts
  // at 4321001, then 4321002.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++ + static_cast<long>(::getpid()) * 1000);
  // Valid from an hour ago, which tolerates a client clock running slightly behind, until seven
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, id.key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // For a self-signed certificate the issuer is the certificate itself, so its subject name must
  // already be set when it is copied as the issuer name below.
  X509* issuer_cert = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  // Must come before the authority identifier: a self-signed certificate takes that one from its
  // own subject identifier.
  add_extension(cert, issuer_cert, NID_subject_key_identifier, "hash");
  add_extension(cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, issuer_cert, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, issuer_cert, NID_ext_key_usage, "serverAuth");
    // Windows' TLS client (Schannel, through libcurl) matches a host against DNS-type names only,
    // an address included; OpenSSL matches an address against the IP entry.
    add_extension(cert, issuer_cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,DNS:127.0.0.1");
  }
  EVP_PKEY* signer = issuer ? issuer->key.get() : id.key.get();
  // ECDSA signatures use a fresh random number, so signing the same contents again gives another r
  // and s. Everything the signature covers must be set before this loop.
  do {
    if (X509_sign(cert, signer, EVP_sha256()) == 0) die("certificate signature");
  } while (!full_width_signature(cert));
  return id;
}

// The key pair is made by the member initializer, before the constructor body writes the
// certificate out. Only the certificate reaches the file; the private key stays in memory.
struct TestCa {
  Identity identity = make_identity("Orvane Test CA", nullptr, true);
  fs::path file;

  TestCa() {
    // Process id and the object's address keep test programs that run side by side from sharing a
    // file.
    file = fs::temp_directory_path() /
           ("orvane-test-ca-" + std::to_string(::getpid()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this) & 0xffffff) + ".pem");
    BIO* bio = BIO_new_file(platform::path_text_lossy(file).c_str(), "w");
    if (bio == nullptr || PEM_write_bio_X509(bio, identity.cert.get()) != 1) die("write test CA");
    BIO_free(bio);
  }
  ~TestCa() {
    std::error_code ec;
    fs::remove(file, ec);
  }
};

TestCa& test_ca() {
  // Built on the first call, even when several threads race for it, and destroyed at normal
  // process exit, which removes the file.
  static TestCa ca;
  return ca;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for negative char values.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Takes the head without its closing blank line. "GET /pkg HTTP/1.1" has spaces at 3 and 8, giving
// method "GET" and target "/pkg". The version is not checked; a first line with fewer than two
// spaces gives nullopt.
std::optional<Request> parse_request(std::string_view head) {
  Request request;
  const auto line_end = head.find("\r\n");
  const auto first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  request.method = std::string(first.substr(0, sp1));
  request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  auto rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const auto line = rest.substr(0, end);
    // Lines without a colon are skipped. Repeated headers are all kept, in the order they arrived.
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // The last line has no line break of its own, because the caller cut the head off before it.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return request;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// With a 10-byte package, "bytes=5-" gives 206, "bytes 5-9/10" and the last 5 bytes. Only this
// open-ended form is understood: "bytes=0-4" or "bytes=-5" gets 400.
Response serve_package(const Request& request, std::string_view package) {
  Response response;
  const auto range = request.header("range");
  if (!range) {
    response.body_view = package;
    return response;
  }
  std::size_t start = 0;
  const std::string_view text = *range;
  // The size test demands at least one character between "=" and the final "-", so "bytes=-" is
  // refused.
  const bool form = text.starts_with("bytes=") && text.ends_with("-") && text.size() > 7;
  if (form) {
    for (char c : text.substr(6, text.size() - 7)) {
      if (c < '0' || c > '9') return Response{.status = 400};
      start = start * 10 + static_cast<std::size_t>(c - '0');
    }
  }
  if (!form) return Response{.status = 400};
  // A start equal to the size is already outside, so an empty package answers every well-formed
  // range with 416. Past this point the size is at least 1 and size - 1 cannot wrap.
  if (start >= package.size()) {
    response.status = 416;
    response.headers = {{"Content-Range", "bytes */" + std::to_string(package.size())}};
    return response;
  }
  response.status = 206;
  response.headers = {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(package.size() - 1) +
                                            "/" + std::to_string(package.size())}};
  response.body_view = package.substr(start);
  return response;
}

const fs::path& test_ca_file() { return test_ca().file; }

// Everything the acceptor and connection threads share. The mutex guards the members declared
// below it; ctx, listener and port are set before the acceptor starts. The threads use this object
// through plain pointers, so all of them must be joined before it goes away.
struct TlsServer::State {
  // Filled only for Trust::untrusted.
  Identity ca_for_untrusted;
  Identity identity;
  Ctx ctx;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mutex;
  Handler handler;
  std::vector<Request> requests;
  std::set<int> open_sockets;
  std::vector<std::thread> connections;

  // Sleeps `span`, cut short when the server stops; false then.
  bool pause(std::chrono::milliseconds span) const {
    const auto until = std::chrono::steady_clock::now() + span;
    // Sleeps in steps of at most 5 ms so that a stop is noticed soon: 12 ms become about 5, 5 and
    // 2.
    while (std::chrono::steady_clock::now() < until) {
      if (stopping.load()) return false;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(5), until - std::chrono::steady_clock::now()));
    }
    return !stopping.load();
  }

  void accept_loop() {
    while (!stopping.load()) {
      const int fd = accept_socket(listener);
      if (fd < 0) {
        // The destructor makes accept fail to end this loop; any other failure is simply tried
        // again.
        if (stopping.load()) return;
        continue;
      }
      std::lock_guard lock(mutex);
      // Checked again under the lock, as the stop may have come while accept was returning.
      if (stopping.load()) {
        close_socket(fd);
        return;
      }
      // The socket is recorded before its thread can remove it, since that removal waits for this
      // lock. Finished threads stay in the list until the destructor joins them.
      open_sockets.insert(fd);
      connections.emplace_back([this, fd] { serve_connection(fd); });
    }
  }

  void serve_connection(int fd) {
    // Small pieces go out at once instead of being gathered, which keeps the chunk and delay
    // settings visible to the client.
    set_socket_flag(fd, IPPROTO_TCP, TCP_NODELAY);
    Ssl ssl(SSL_new(ctx.get()));
    bool clean_close = false;
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
      clean_close = serve_requests(ssl.get());
      // The TLS close tells the client that the data ended on purpose. Without it, the end looks
      // like a broken connection.
      if (clean_close) SSL_shutdown(ssl.get());
    }
    ERR_clear_error();
    std::lock_guard lock(mutex);
    // Forgetting and closing happen under one lock. Otherwise the destructor could shut down a
    // descriptor number that had already been given to something else.
    open_sockets.erase(fd);
    ::shutdown(fd, kShutdownBoth);
    close_socket(fd);
  }

  bool write_all(SSL* ssl, std::string_view data) const {
    while (!data.empty()) {
      // SSL_write takes an int, so one call gets at most 1 MiB.
      const int piece = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
      const int wrote = SSL_write(ssl, data.data(), piece);
      if (wrote <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }

  // Answers requests until the connection ends; true when it may end with a TLS close.
  bool serve_requests(SSL* ssl) {
    // Holds bytes read beyond the current head, so requests sent back to back are answered in
    // turn. Request bodies are not read as such: whatever follows a head is taken for the next
    // one.
    std::string pending;
    char buffer[16384];
    while (!stopping.load()) {
      std::size_t head_end;
      while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        // A head still unfinished after more than 64 KiB ends the connection.
        if (pending.size() > 65536) return false;
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(got));
      }
      auto request = parse_request(std::string_view(pending).substr(0, head_end));
      pending.erase(0, head_end + 4);
      if (!request) return false;
      Handler current;
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so a request that is then dropped or delayed still
        // shows up in requests().
        requests.push_back(*request);
        // Copied so that the handler runs without the lock: it may call back into the server, and
        // a slow one does not hold up other connections.
        current = handler;
      }
      const Response response = current ? current(*request) : Response{.status = 500};
      if (response.hang_up) return false;
      if (!pause(response.head_delay)) return false;

      const std::string_view body = response.body_view ? *response.body_view : std::string_view(response.body);
      bool has_length = false;
      std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) + "\r\n";
      for (const auto& [name, value] : response.headers) {
        // A length given by the handler is sent unchanged, even if it does not match the body.
        if (iequals(name, "content-length")) has_length = true;
        head += name + ": " + value + "\r\n";
      }
      if (!has_length && response.content_length) {
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        has_length = true;
      }
      // Without a length, only the end of the connection marks the end of the body.
      if (!has_length || response.close) head += "Connection: close\r\n";
      head += "\r\n";
      if (!write_all(ssl, head)) return false;

      // The length sent above still counts the whole body: with 10 bytes and cut_after 4 the
      // client is promised 10 and gets 4.
      const std::size_t send = response.cut_after ? std::min(*response.cut_after, body.size()) : body.size();
      const std::size_t piece = response.chunk > 0 ? response.chunk : std::size_t{1} << 20;
      // A 10-byte body with chunk 4 goes out as 4, 4 and 2 bytes, with a wait before each. An
      // empty body has no pieces and so no waits.
      for (std::size_t at = 0; at < send; at += piece) {
        if (response.delay.count() > 0 && !pause(response.delay)) return false;
        if (!write_all(ssl, body.substr(at, std::min(piece, send - at)))) return false;
      }
      // Applies even when cut_after covers the whole body: the connection still ends without a TLS
      // close.
      if (response.cut_after) return false;
      if (!has_length || response.close) return true;
      if (const auto connection = request->header("connection"); connection && iequals(*connection, "close")) {
        return true;
      }
    }
    return false;
  }
};

TlsServer::TlsServer(Handler handler, Trust trust) : state_(std::make_unique<State>()) {
  sockets_ready();
  State& s = *state_;
  s.handler = std::move(handler);
  if (trust == Trust::untrusted) {
    // Kept in the state and never written to a file, so a client that trusts only test_ca_file()
    // refuses the server.
    s.ca_for_untrusted = make_identity("Orvane Untrusted CA", nullptr, true);
    s.identity = make_identity("127.0.0.1", &s.ca_for_untrusted, false);
  } else {
    s.identity = make_identity("127.0.0.1", &test_ca().identity, false);
  }
  s.ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!s.ctx || SSL_CTX_set_min_proto_version(s.ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(s.ctx.get(), s.identity.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(s.ctx.get(), s.identity.key.get()) != 1) {
    die("server TLS context");
  }

  s.listener = open_tcp_socket();
  reuse_address(s.listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below. Servers can thus
  // run side by side.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listener, 64) != 0 ||
      ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("test server socket");
  }
  s.port = ntohs(address.sin_port);
  // Started last, because the loop uses the listener and TLS context at once.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

// The order matters: raise the flag, wake and join the acceptor, then wake and join the
// connections. Once the acceptor is gone, no connection can be added behind the sweep.
TlsServer::~TlsServer() {
  State& s = *state_;
  s.stopping.store(true);
  ::shutdown(s.listener, kShutdownBoth);
  if (kCloseEndsAccept) close_socket(s.listener);
  if (s.acceptor.joinable()) s.acceptor.join();
  // Where the join does not need the close, the listener stays open until then, so its number
  // cannot be reused while the acceptor still holds it.
  if (!kCloseEndsAccept) close_socket(s.listener);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(s.mutex);
    // Wakes threads blocked in a read, write or handshake; each closes its own socket.
    for (int fd : s.open_sockets) ::shutdown(fd, kShutdownBoth);
    connections.swap(s.connections);
  }
  // Joined outside the lock, because each thread takes it on its way out and would otherwise wait
  // forever.
  for (auto& connection : connections) connection.join();
}

std::uint16_t TlsServer::port() const { return state_->port; }

std::string TlsServer::origin() const { return "https://127.0.0.1:" + std::to_string(state_->port); }

std::string TlsServer::url(std::string_view target) const { return origin() + std::string(target); }

void TlsServer::set_handler(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

std::vector<Request> TlsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void TlsServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

}  // namespace orvane::test
