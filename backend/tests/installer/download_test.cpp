#include "installer/download.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "installer/common.h"
#include "installer/hashing.h"
#include "support/links.h"
#include "support/wine.h"
#include "support/sockets.h"
#include "support/tls_server.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Request;
using test::Response;
using test::TlsServer;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSize = 5000;

std::string make_package(std::size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

const std::string& package() {
  static const std::string p = make_package(kSize);
  return p;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha256_hex(std::string_view bytes);

// Files are compared by size and digest, so a failure prints a line, not the bytes.
std::string summary(const std::optional<std::string>& bytes) {
  if (!bytes) return "absent";
  return std::to_string(bytes->size()) + " bytes, sha256 " + sha256_hex(*bytes).substr(0, 16);
}

std::string on_disk(const fs::path& path) { return summary(read_file(path)); }

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string sha256_hex(std::string_view bytes) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return to_hex(digest);
}

DownloadOptions test_options() {
  DownloadOptions options;
  options.extra_ca_file = test::test_ca_file();
  options.connect_limit = 3s;
  options.head_limit = 3s;
  options.body_limit = 20s;
  return options;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvane-download-" + *random_hex());
    part_ = root_ / "Downloads" / "package.part";
  }
  void TearDown() override { fs::remove_all(root_); }

  struct Run {
    Status status;
    std::vector<std::uint64_t> reports;
    std::vector<Clock::time_point> times;
  };

  Run run(const std::string& url, std::uint64_t expected = kSize, const DownloadOptions& options = test_options()) {
    Run out;
    out.status = download(
        url, part_, expected, cancel_,
        [&](std::uint64_t n) {
          out.reports.push_back(n);
          out.times.push_back(Clock::now());
        },
        options, &follower_);
    return out;
  }

  // After a successful download: the follower's digest is the part file's, whatever mix of
  // resumed, restarted and fresh bytes it holds; a part file found complete is not followed.
  void expect_followed_digest(bool followed) {
    ASSERT_EQ(follower_.started(), followed);
    if (!followed) return;
    const auto held = read_file(part_);
    ASSERT_TRUE(held);
    EXPECT_EQ(follower_.finish(held->size(), cancel_), sha256_hex(*held));
  }

  fs::path root_;
  fs::path part_;
  std::atomic<bool> cancel_{false};
  FileHashFollower follower_;
};

std::string result_text(const Status& status) { return status ? "ok" : std::string(status.error().text()); }

Response full(std::string_view body) { return Response{.body_view = body}; }

Response partial(std::string content_range, std::string_view body) {
  return Response{.status = 206, .headers = {{"Content-Range", std::move(content_range)}}, .body_view = body};
}

// One answer to one request: what the part file held before, what the server says, and what
// the call gives, what the part file holds afterwards and what range was asked for.
TEST_F(DownloadTest, SingleAnswers) {
  const std::string& p = package();
  const std::string_view tail = std::string_view(p).substr(1000);
  const std::string head = p.substr(0, 1000);
  struct Case {
    const char* name;
    std::optional<std::string> before;
    Response response;
    const char* result;
    std::optional<std::string> after;  // nullopt: no part file
    std::optional<std::string> range;
  } cases[] = {
      {"200 whole package", std::nullopt, full(p), "ok", p, std::nullopt},
      {"206 resumes", head, partial("bytes 1000-4999/5000", tail), "ok", p, "bytes=1000-"},
      {"206 with unknown total", head, partial("bytes 1000-4999/*", tail), "ok", p, "bytes=1000-"},
      {"200 to a ranged request truncates", std::string(1000, 'x'), full(p), "ok", p, "bytes=1000-"},
      {"206 after a damaged prefix keeps it", std::string(1000, 'x'), partial("bytes 1000-4999/5000", tail), "ok",
       std::string(1000, 'x') + std::string(tail), "bytes=1000-"},
      {"206 end short of the size", head, partial("bytes 1000-4998/5000", tail), "size_mismatch", head, {}},
      {"206 start not the offset", head, partial("bytes 999-4999/5000", tail), "size_mismatch", head, {}},
      {"206 total not the size", head, partial("bytes 1000-4999/5001", tail), "size_mismatch", head, {}},
      {"206 range without total", head, partial("bytes 1000-4999", tail), "network", head, {}},
      {"206 capital B", head, partial("Bytes 1000-4999/5000", tail), "network", head, {}},
      {"206 without content-range", head, Response{.status = 206, .body_view = tail}, "network", head, {}},
      {"401", head, Response{.status = 401}, "not_available", head, {}},
      {"403", head, Response{.status = 403}, "not_available", head, {}},
      {"404", std::nullopt, Response{.status = 404}, "not_available", std::nullopt, {}},
      {"410", std::nullopt, Response{.status = 410}, "not_available", std::nullopt, {}},
      {"500", head, Response{.status = 500}, "network", head, {}},
      {"204", std::nullopt, Response{.status = 204, .content_length = false}, "network", std::nullopt, {}},
      {"redirect without location", std::nullopt, Response{.status = 302}, "bad_url", std::nullopt, {}},
      {"content-length differs from what is needed", std::nullopt,
       Response{.headers = {{"Content-Length", "4999"}}, .body_view = std::string_view(p).substr(0, 4999)},
       "size_mismatch", std::nullopt, {}},
      {"content-length differs on a resume", head,
       Response{.status = 206,
                .headers = {{"Content-Range", "bytes 1000-4999/5000"}, {"Content-Length", "5000"}},
                .body_view = std::string_view(p)},
       "size_mismatch", head, {}},
      // libcurl itself refuses a length that is no number as a malformed answer; one beyond
      // 64 bits it lets pass, and so do we, reading to the end of the connection.
      {"content-length not a number", std::nullopt,
       Response{.headers = {{"Content-Length", "lots"}}, .body_view = p, .close = true}, "network", std::nullopt, {}},
      {"content-length beyond 64 bits is ignored", std::nullopt,
       Response{.headers = {{"Content-Length", "99999999999999999999999"}}, .body_view = p, .close = true}, "ok", p,
       {}},
      {"no content-length, body until close", std::nullopt,
       Response{.body_view = p, .content_length = false}, "ok", p, {}},
      {"one byte too many is never written", std::nullopt,
       Response{.body = p + "!", .content_length = false}, "size_mismatch", std::nullopt, {}},
      {"too many bytes on a resume", head,
       Response{.status = 206, .headers = {{"Content-Range", "bytes 1000-4999/5000"}}, .body = std::string(tail) + "!",
                .content_length = false},
       "size_mismatch", std::nullopt, {}},
      {"body cut short keeps what arrived", std::nullopt, Response{.body_view = p, .cut_after = 3000}, "network",
       p.substr(0, 3000), {}},
      {"body short of the size", std::nullopt,
       Response{.body_view = std::string_view(p).substr(0, 4000), .content_length = false}, "network",
       p.substr(0, 4000), {}},
      {"content coding is stored as sent", std::nullopt,
       Response{.headers = {{"Content-Encoding", "gzip"}}, .body_view = p}, "ok", p, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (test::under_wine() && c.response.close && c.result == std::string_view("ok")) continue;
    if (test::under_wine() && !c.response.content_length && c.result == std::string_view("ok")) continue;
    fs::remove_all(root_);
    if (c.before) write_file(part_, *c.before);
    TlsServer server([&](const Request&) { return c.response; });
    const auto got = run(server.url("/pkg"));
    EXPECT_EQ(result_text(got.status), c.result);
    EXPECT_EQ(on_disk(part_), summary(c.after));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/pkg");
    EXPECT_EQ(requests[0].header("user-agent"), "OrvaneHub/0.1");
    EXPECT_EQ(requests[0].header("accept-encoding"), "identity");
    if (c.range) {
      EXPECT_EQ(requests[0].header("range"), c.range);
    }
    if (!c.before) {
      EXPECT_EQ(requests[0].header("range"), std::nullopt);
    }
    if (got.status) {
      EXPECT_EQ(got.reports.back(), kSize);
      expect_followed_digest(true);
    }
  }
}

TEST_F(DownloadTest, PartFileOnDiskDecidesTheStart) {
  const std::string& p = package();
  TlsServer server([&](const Request& r) { return test::serve_package(r, p); });
  struct Case {
    const char* name;
    std::string before;
    std::uint64_t expected;
    std::size_t requests;
    std::optional<std::string> range;
  } cases[] = {
      {"complete part file: no request", p, kSize, 0, std::nullopt},
      {"one byte too large: start afresh", p + "x", kSize, 1, std::nullopt},
      {"smaller: resume", p.substr(0, 4321), kSize, 1, "bytes=4321-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    server.clear_requests();
    write_file(part_, c.before);
    const auto got = run(server.url("/p"), c.expected);
    EXPECT_TRUE(got.status);
    EXPECT_EQ(on_disk(part_), summary(p));
    ASSERT_EQ(server.requests().size(), c.requests);
    if (c.requests > 0) {
      EXPECT_EQ(server.requests()[0].header("range"), c.range);
    }
    if (c.requests == 0) {
      EXPECT_EQ(got.reports, std::vector<std::uint64_t>{kSize});
    }
    expect_followed_digest(c.requests > 0);
  }
  fs::remove_all(root_);
  server.clear_requests();
  const auto empty = run(server.url("/p"), 0);
  EXPECT_TRUE(empty.status);
  EXPECT_EQ(empty.reports, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(server.requests().empty());
}

// A resumed download shows what the part file kept from its first report, made before the
// request leaves, so the task never reads "0 B of" while it connects.
TEST_F(DownloadTest, KeptBytesAreReportedBeforeTheRequest) {
  const std::string& p = package();
  std::vector<std::uint64_t> reports;
  std::vector<std::uint64_t> seen_at_request;
  std::mutex mutex;
  TlsServer server([&](const Request& r) {
    {
      std::lock_guard lock(mutex);
      seen_at_request = reports;
    }
    return test::serve_package(r, p);
  });
  write_file(part_, p.substr(0, 4321));
  const auto status = download(
      server.url("/p"), part_, kSize, cancel_,
      [&](std::uint64_t n) {
        std::lock_guard lock(mutex);
        reports.push_back(n);
      },
      test_options(), &follower_);
  ASSERT_TRUE(status) << result_text(status);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(seen_at_request, std::vector<std::uint64_t>{4321});
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), kSize);
  // Nothing kept, nothing to tell before the answer.
  fs::remove_all(root_);
  reports.clear();
  ASSERT_TRUE(download(server.url("/p"), part_, kSize, cancel_,
                       [&](std::uint64_t n) {
                         std::lock_guard lock(mutex);
                         reports.push_back(n);
                       },
                       test_options(), nullptr));
  EXPECT_TRUE(seen_at_request.empty());
}

TEST_F(DownloadTest, DestinationThatIsNoFileIsRefused) {
  TlsServer server([&](const Request& r) { return test::serve_package(r, package()); });
  fs::create_directories(part_);
  EXPECT_EQ(result_text(run(server.url("/p")).status), "storage_error");
  fs::remove_all(root_);
  write_file(root_ / "elsewhere", "abc");
  fs::create_directories(part_.parent_path());
  if (!test::make_symlink(root_ / "elsewhere", part_)) GTEST_SKIP() << "this system makes no usable links";
  EXPECT_EQ(result_text(run(server.url("/p")).status), "storage_error");
  EXPECT_EQ(on_disk(root_ / "elsewhere"), summary("abc"));
  EXPECT_TRUE(server.requests().empty());
}

// Someone who may write in the downloads folder puts a link at the part file's name while the
// request is out: after the part file was looked at, before it is opened for the answer's body.
TEST_F(DownloadTest, LinkPlantedAfterTheCheckIsNeverWrittenThrough) {
  const std::string& p = package();
  const fs::path victim = root_ / "victim";
  const std::string victims_bytes(4321, 'v');
  struct Case {
    const char* what;
    std::string before;  // the part file before the call
    bool hard;           // a second name of the victim instead of a symbolic link
    std::string result;
  };
  const std::vector<Case> cases = {
      // A fresh part file is made anew, whatever is at its name.
      {"a link where a fresh part file goes", "", false, "ok"},
      {"a link in place of a part file being resumed", p.substr(0, 4321), false, "storage_error"},
      {"a second name of the victim in place of a part file being resumed", p.substr(0, 4321), true, "storage_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.hard && test::under_wine()) continue;  // Wine counts no second names
    fs::remove_all(root_);
    write_file(victim, victims_bytes);
    if (!c.before.empty()) write_file(part_, c.before);
    fs::create_directories(part_.parent_path());
    bool planted = false;
    TlsServer server([&](const Request& r) {
      if (!planted) {
        std::error_code ec;
        fs::remove(part_, ec);
        if (c.hard) {
          fs::create_hard_link(victim, part_, ec);
          planted = !ec;
        } else {
          planted = test::make_symlink(victim, part_);
        }
      }
      return test::serve_package(r, p);
    });
    const auto got = run(server.url("/p"));
    if (!planted) GTEST_SKIP() << "this system makes no usable links";
    EXPECT_EQ(result_text(got.status), c.result);
    EXPECT_EQ(on_disk(victim), summary(victims_bytes)) << "written through the link";
    if (got.status) {
      EXPECT_FALSE(fs::is_symlink(part_));
      EXPECT_EQ(on_disk(part_), summary(p));
    }
  }
}

TEST_F(DownloadTest, RangeRefusedOnceStartsAfreshTwiceFails) {
  const std::string& p = package();
  int refusals = 0;
  int limit = 1;
  TlsServer server([&](const Request& r) {
    if (refusals < limit) {
      ++refusals;
      return Response{.status = 416};
    }
    return test::serve_package(r, p);
  });

  write_file(part_, p.substr(0, 1000));
  auto got = run(server.url("/p"));
  EXPECT_TRUE(got.status);
  EXPECT_EQ(on_disk(part_), summary(p));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("range"), "bytes=1000-");
  EXPECT_EQ(requests[1].header("range"), std::nullopt);
  expect_followed_digest(true);

  // Twice in one call: the part file is already gone after the first.
  server.clear_requests();
  refusals = 0;
  limit = 2;
  write_file(part_, p.substr(0, 1000));
  got = run(server.url("/p"));
  EXPECT_EQ(result_text(got.status), "network");
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_EQ(server.requests().size(), 2u);

  // Without a range there is nothing to drop.
  server.clear_requests();
  refusals = 0;
  limit = 1;
  got = run(server.url("/p"));
  EXPECT_EQ(result_text(got.status), "network");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadTest, RedirectsStayOnTheSameOrigin) {
  const std::string& p = package();
  std::string location;
  TlsServer server([&](const Request& r) {
    if (r.target == "/start") return Response{.status = 302, .headers = {{"Location", location}}};
    return test::serve_package(r, p);
  });
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::string start;
    std::string location;
    const char* result;
  } cases[] = {
      {"path on the same server", server.url("/start"), "/next?x=1", "ok"},
      {"same origin written out", server.url("/start"), server.url("/next"), "ok"},
      {"scheme in capitals", server.url("/start"), "HTTPS://127.0.0.1:" + port + "/next", "ok"},
      {"other host", server.url("/start"), "https://localhost:" + port + "/next", "bad_url"},
      {"same port written otherwise", server.url("/start"), "https://127.0.0.1:0" + port + "/next", "bad_url"},
      {"host in other letter case", "https://localhost:" + port + "/start", "https://LOCALHOST:" + port + "/next",
       "bad_url"},
      {"network-path reference", server.url("/start"), "//127.0.0.1:" + port + "/next", "bad_url"},
      {"plain http", server.url("/start"), "http://127.0.0.1:" + port + "/next", "bad_url"},
      {"relative path", server.url("/start"), "next", "bad_url"},
      {"not printable", server.url("/start"), "/n\x7f" "ext", "bad_url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    server.clear_requests();
    location = c.location;
    const auto got = run(c.start);
    EXPECT_EQ(result_text(got.status), c.result);
    const auto requests = server.requests();
    if (std::string_view(c.result) == "ok") {
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_TRUE(requests[1].target.starts_with("/next"));
      EXPECT_EQ(on_disk(part_), summary(p));
    } else {
      EXPECT_EQ(requests.size(), 1u);
    }
  }
}

TEST_F(DownloadTest, AtMostThreeRedirectsAndRangeKept) {
  const std::string& p = package();
  TlsServer server([&](const Request& r) {
    // /hop/N redirects to /hop/N-1; /hop/0 serves the package.
    if (r.target.starts_with("/hop/") && r.target != "/hop/0") {
      const int n = std::stoi(r.target.substr(5));
      return Response{.status = n % 2 ? 301 : 307, .headers = {{"Location", "/hop/" + std::to_string(n - 1)}}};
    }
    return test::serve_package(r, p);
  });
  write_file(part_, p.substr(0, 2500));
  EXPECT_TRUE(run(server.url("/hop/3")).status);
  EXPECT_EQ(on_disk(part_), summary(p));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_EQ(r.header("range"), "bytes=2500-");

  fs::remove_all(root_);
  server.clear_requests();
  EXPECT_EQ(result_text(run(server.url("/hop/4")).status), "bad_url");
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_FALSE(fs::exists(part_));
}

TEST_F(DownloadTest, UntrustedCertificateIsANetworkFailure) {
  TlsServer server([&](const Request& r) { return test::serve_package(r, package()); }, TlsServer::Trust::untrusted);
  EXPECT_EQ(result_text(run(server.url("/p")).status), "network");
  EXPECT_TRUE(server.requests().empty());
  if (test::under_wine()) GTEST_SKIP() << "Wine checks no certificate against the system store";
  // Without the test CA the trusted test server is a stranger too.
  TlsServer trusted([&](const Request& r) { return test::serve_package(r, package()); });
  DownloadOptions plain = test_options();
  plain.extra_ca_file.reset();
  EXPECT_EQ(result_text(run(trusted.url("/p"), kSize, plain).status), "network");

  // The process-wide default reaches downloads made without options (as the task worker's are).
  const auto plain_download = [&] { return download(trusted.url("/p"), part_, kSize, cancel_, {}); };
  EXPECT_EQ(result_text(plain_download()), "network");
  set_default_download_options_for_test(test_options());
  EXPECT_TRUE(plain_download());
  set_default_download_options_for_test(std::nullopt);
  fs::remove_all(root_);
  EXPECT_EQ(result_text(plain_download()), "network");
}

TEST_F(DownloadTest, CancelAbortsPromptlyInEveryPhase) {
  const std::string& p = package();
  struct Case {
    const char* name;
    Response response;
  } cases[] = {
      {"slow body", Response{.body_view = p, .chunk = 100, .delay = 200ms}},
      {"head never comes", Response{.head_delay = 20s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    cancel_ = false;
    TlsServer server([&](const Request&) { return c.response; });
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(700ms);
      cancelled_at = Clock::now();
      cancel_ = true;
    });
    const auto got = run(server.url("/p"));
    const auto returned = Clock::now();
    canceller.join();
    EXPECT_EQ(result_text(got.status), "cancelled");
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_FALSE(follower_.started()) << "nothing goes on hashing a deleted part file";
    // Seen within a tick, not after a time limit (3 s here); the rest is room for a loaded machine.
    EXPECT_LT(returned - cancelled_at, 1s);
  }
  // Set before the first request: nothing is asked for.
  TlsServer server([&](const Request& r) { return test::serve_package(r, p); });
  write_file(part_, p.substr(0, 10));
  cancel_ = true;
  EXPECT_EQ(result_text(run(server.url("/p")).status), "cancelled");
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, PhaseTimeLimits) {
  const std::string& p = package();
  DownloadOptions options = test_options();
  options.head_limit = 300ms;
  options.body_limit = 400ms;

  // A body slower than its limit, and a head that never comes.
  TlsServer slow_body([&](const Request&) { return Response{.body_view = p, .chunk = 500, .delay = 300ms}; });
  auto started = Clock::now();
  EXPECT_EQ(result_text(run(slow_body.url("/p"), kSize, options).status), "network");
  EXPECT_LT(Clock::now() - started, 2s);
  // What arrived stays for the next attempt.
  const auto kept = read_file(part_);
  ASSERT_TRUE(kept);
  EXPECT_GT(kept->size(), 0u);
  EXPECT_TRUE(*kept == p.substr(0, kept->size()));

  fs::remove_all(root_);
  TlsServer slow_head([&](const Request&) { return Response{.body_view = p, .head_delay = 5s}; });
  started = Clock::now();
  EXPECT_EQ(result_text(run(slow_head.url("/p"), kSize, options).status), "network");
  EXPECT_LT(Clock::now() - started, 2s);

  // A listener that never answers the TLS handshake: the connection's limit.
  test::sockets_ready();
  const int listener = test::open_tcp_socket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  test::socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  options.connect_limit = 300ms;
  options.head_limit = 20s;
  started = Clock::now();
  EXPECT_EQ(result_text(run("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/p", kSize, options).status),
            "network");
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_LT(Clock::now() - started, 2s);
  test::close_socket(listener);
}

TEST_F(DownloadTest, ProgressAtMostEveryHundredMilliseconds) {
  const std::string& p = package();
  TlsServer server([&](const Request& r) {
    auto response = test::serve_package(r, p);
    response.chunk = 250;
    response.delay = 20ms;
    return response;
  });
  write_file(part_, p.substr(0, 500));
  const auto got = run(server.url("/p"));
  ASSERT_TRUE(got.status);
  ASSERT_GE(got.reports.size(), 3u);
  EXPECT_EQ(got.reports.back(), kSize);
  EXPECT_EQ(got.reports.front(), 500u);  // the kept bytes first, then the resumed ones count on
  for (std::size_t i = 1; i < got.reports.size(); ++i) {
    EXPECT_GE(got.reports[i], got.reports[i - 1]);
    if (i + 1 < got.reports.size()) {
      EXPECT_GE(got.times[i] - got.times[i - 1], 100ms);
    }
  }
}

// The server breaks off at 20 random offsets (and now and then ignores the range); each rerun
// resumes until the package is whole. The part file is always a prefix of the package.
TEST_F(DownloadTest, ResumesAcrossRandomInterruptions) {
  const std::string p = make_package(300'000, 42);
  std::mt19937 rng(2024);
  std::vector<std::size_t> cuts(20);
  for (auto& cut : cuts) cut = std::uniform_int_distribution<std::size_t>(1, p.size() - 1)(rng);
  std::sort(cuts.begin(), cuts.end());
  std::size_t next_cut = 0;
  int request_number = 0;
  TlsServer server([&](const Request& r) {
    Response response = ++request_number % 4 == 0 ? test::serve_package(Request{}, p) : test::serve_package(r, p);
    if (next_cut < cuts.size() && response.body_view) {
      const std::size_t start = p.size() - response.body_view->size();
      response.cut_after = cuts[next_cut] > start ? cuts[next_cut] - start : 0;
      ++next_cut;
    }
    return response;
  });
  int runs = 0;
  Status status = fail(InstallerError::network);
  while (!status && runs < 40) {
    ++runs;
    status = run(server.url("/p"), p.size()).status;
    if (!status) {
      EXPECT_EQ(status.error(), InstallerError::network);
    }
    const auto held = read_file(part_);
    ASSERT_TRUE(held);
    ASSERT_LE(held->size(), p.size());
    ASSERT_TRUE(*held == p.substr(0, held->size())) << "after run " << runs;
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(runs, 21);
  std::atomic<bool> never{false};
  EXPECT_EQ(sha256_file(part_, never), sha256_hex(p));
  EXPECT_EQ(follower_.finish(p.size(), never), sha256_hex(p));
}

TEST(CheckUrl, AcceptsAndRefuses) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://example.com/pkg/brivel.zip", true},
      {"HTTPS://example.com/", true},
      {"hTtPs://example.com", true},
      {"https://example.com:8443/a/b?c=d&e#frag", true},
      {"https://[::1]:8443/x", true},
      {"https://[2001:db8::7]/", true},
      {"https://[::ffff:127.0.0.1]/", true},
      {"https://example.com:/x", true},
      {"https://" + std::string(2048 - 8, 'a'), true},
      {"https://" + std::string(2049 - 8, 'a'), false},
      {"", false},
      {"http://example.com/", false},
      {"ftp://example.com/", false},
      {"https://user@example.com/", false},
      {"https://user:secret@example.com/", false},
      {"https://example.com:0/", false},
      {"https://example.com:000/", false},
      {"https://example.com:65536/", false},
      {"https://example.com:8a/", false},
      {"https://:443/", false},
      {"https:///path", false},
      {"https://", false},
      {"https://exa mple.com/", false},
      {"https://example.com/\t", false},
      {"https://example.com/caf\xc3\xa9", false},
      {"https://example.com/a\x7f", false},
      {"https:example.com/", false},
      {"https:/example.com/", false},
      {"example.com/path", false},
      {"//example.com/path", false},
      {"https://[::1/", false},
      {"https://[zz::1]/", false},
      {"https://[1:2:3:4:5:6:7:8:9]/", false},
      {"https://exa%zzmple.com/", false},
      {"https://example.com/a|b", false},
      {"https://exa<mple.com/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_url(c.url).has_value(), c.ok) << c.url;
  }
  const auto uri = check_url("HTTPS://Example.COM:08443/a?b#c");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->scheme, "https");
  EXPECT_EQ(uri->authority, "Example.COM:08443");
  EXPECT_EQ(uri->path_and_query, "/a?b");
  EXPECT_EQ(uri->text(), "https://Example.COM:08443/a?b");
}

TEST(RedirectTarget, SameSchemeAndAuthorityOnly) {
  const auto current = check_url("https://Host.example:8443/a?x");
  ASSERT_TRUE(current);
  struct Case {
    const char* location;
    const char* target;  // nullptr: refused
  } cases[] = {
      {"/b", "https://Host.example:8443/b"},
      {"/b?c=d", "https://Host.example:8443/b?c=d"},
      {"https://Host.example:8443/c", "https://Host.example:8443/c"},
      {"HTTPS://Host.example:8443/c", "https://Host.example:8443/c"},
      {"//Host.example:8443/b", nullptr},
      {"https://host.example:8443/b", nullptr},
      {"https://Host.example/b", nullptr},
      {"https://Host.example:08443/b", nullptr},
      {"https://u@Host.example:8443/b", nullptr},
      {"http://Host.example:8443/b", nullptr},
      {"b", nullptr},
      {"?q", nullptr},
      {"", nullptr},
      {"/b c", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = redirect_target(*current, c.location);
    if (c.target) {
      ASSERT_TRUE(got) << c.location;
      EXPECT_EQ(got->text(), c.target);
    } else {
      EXPECT_FALSE(got) << c.location;
    }
  }
}

TEST(HeaderText, FirstOfTheNamePrintableOnly) {
  const ResponseHeaders headers = {
      {"Content-Length", "12"},  {"content-length", "13"}, {"Location", "/a\tb"}, {"X-Empty", ""},
      {"X-Del", "a\x7f"},        {"X-High", "caf\xc3\xa9"}, {"X-Twice", "\x01"},   {"x-twice", "fine"},
  };
  struct Case {
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"content-length", "12"}, {"CONTENT-LENGTH", "12"}, {"location", "/a\tb"}, {"x-empty", ""},
      {"x-del", std::nullopt},  {"x-high", std::nullopt}, {"x-twice", std::nullopt}, {"absent", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(header_text(headers, c.name), c.value) << c.name;
}

TEST(ContentRange, Forms) {
  constexpr auto none = std::nullopt;
  struct Case {
    const char* text;
    std::optional<ContentRange> range;
  } cases[] = {
      {"bytes 1000-4999/5000", ContentRange{1000, 4999, 5000}},
      {"bytes 1000-4999/*", ContentRange{1000, 4999, none}},
      {"bytes 0-0/1", ContentRange{0, 0, 1}},
      {"bytes +1-+2/+3", ContentRange{1, 2, 3}},
      {"bytes 1-2/", ContentRange{1, 2, none}},
      {"bytes 1-2/x", ContentRange{1, 2, none}},
      {"bytes 1-2/3/4", ContentRange{1, 2, none}},
      {"bytes 18446744073709551615-18446744073709551615/18446744073709551616",
       ContentRange{UINT64_MAX, UINT64_MAX, none}},
      {"bytes 18446744073709551616-1/2", none},
      {"bytes 1000-4999", none},
      {"Bytes 1000-4999/5000", none},
      {"bytes  1-2/3", none},
      {"bytes=1-2/3", none},
      {"bytes 1 -2/3", none},
      {"bytes -1/2", none},
      {"bytes 1-/2", none},
      {"bytes 1-2-3/4", none},
      {"bytes +-1/2", none},
      {"bytes 1/2", none},
      {"", none},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_range(c.text), c.range) << c.text;
}

}  // namespace
}  // namespace orvane::installer
