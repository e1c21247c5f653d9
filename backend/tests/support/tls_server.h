#pragma once
// A scriptable HTTPS (HTTP/1.1) server on 127.0.0.1 for tests and benchmarks.
//
//   orvane::test::TlsServer server([](const orvane::test::Request& r) {
//     return orvane::test::Response{.status = 200, .body = "hello"};
//   });
//   DownloadOptions options{.extra_ca_file = orvane::test::test_ca_file()};
//   download(server.url("/pkg"), part, 5, cancel, {}, options);
//   server.requests();  // what arrived, in order
//
// Certificates are made at run time: one test CA per process, whose PEM file is test_ca_file(),
// and a server certificate for 127.0.0.1 and localhost. A server made with Trust::untrusted
// presents a certificate from a CA of its own that nobody trusts.
// One thread per connection; connections are kept alive unless an answer ends them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::test {

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name, any letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // sent as given, in order
  std::string body{};
  // Served instead of `body` when set; the bytes must stay valid while they are served.
  std::optional<std::string_view> body_view{};
  // Adds "Content-Length" of the whole body unless a header of that name is given. Without
  // one the body ends when the connection closes.
  bool content_length = true;
  // Sends only this many bytes of the body, then drops the connection (no TLS close).
  std::optional<std::size_t> cut_after{};
  // Sends the body in pieces of `chunk` bytes (0: large pieces), waiting `delay` before each.
  std::size_t chunk = 0;
  std::chrono::milliseconds delay{0};
  // Waits this long before sending the head.
  std::chrono::milliseconds head_delay{0};
  // Drops the connection without any answer.
  bool hang_up = false;
  // Closes the connection (with a TLS close) after the body.
  bool close = false;
};

using Handler = std::function<Response(const Request&)>;

// A range-aware answer with `package` (which must outlive the serving): 200 with all of it, or
// for "Range: bytes=N-" 206 with its tail and a Content-Range, or 416 when N is not inside it.
Response serve_package(const Request& request, std::string_view package);

// The PEM file of the test CA (made on first use, removed at exit).
const std::filesystem::path& test_ca_file();

class TlsServer {
 public:
  enum class Trust { test_ca, untrusted };

  explicit TlsServer(Handler handler, Trust trust = Trust::test_ca);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t port() const;
  std::string origin() const;                    // "https://127.0.0.1:PORT"
  std::string url(std::string_view target) const;  // origin() + target
  void set_handler(Handler handler);
  std::vector<Request> requests() const;
  void clear_requests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::test
