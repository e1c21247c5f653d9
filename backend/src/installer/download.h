#pragma once
// The resumable HTTPS download of a package into its part file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installer/error.h"
#include "installer/progress.h"

namespace orvane::installer {

class FileHashFollower;

// A download address that passed check_url. The scheme is folded to lower case; the authority
// stays as written, because redirect targets are compared with it byte for byte.
struct Uri {
  std::string scheme;
  std::string authority;
  std::string path_and_query;  // path then "?query"; the fragment is dropped

  std::string text() const { return scheme + "://" + authority + path_and_query; }
};

// The address rules: https only, no user information, a host, no port 0, visible ASCII, 1..2048 bytes.
Result<Uri> check_url(std::string_view text);

// Where a redirect from `current` with this "location" value leads: a path beginning with one "/"
// stays on the same server; anything else must itself be an address of the same scheme and authority.
Result<Uri> redirect_target(const Uri& current, std::string_view location);

// Response headers in arrival order: name as sent, value without surrounding white space.
using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (any letter case), when every byte of its value is visible ASCII or a tab.
std::optional<std::string> header_text(const ResponseHeaders& headers, std::string_view name);

struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> total{};  // absent for "*" or anything that is no number

  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// "bytes START-END/TOTAL"; nothing when the form is wrong.
std::optional<ContentRange> parse_content_range(std::string_view text);

struct DownloadOptions {
  // A PEM file of further trusted authorities, beside the system's store.
  std::optional<std::filesystem::path> extra_ca_file;
  // Connection, counted after the name lookup (TLS handshake included).
  std::chrono::milliseconds connect_limit{15'000};
  // Response head, counted from sending the request.
  std::chrono::milliseconds head_limit{30'000};
  // Response body, counted from the end of the head.
  std::chrono::milliseconds body_limit{1'800'000};
};

// What download uses when given no options: the limits above and, in development builds, the
// development server's CA when its file exists. Tests may replace it for the whole process (so
// downloads started by the task worker trust a test server); nothing resets it but a new call.
// Builds with tests only.
DownloadOptions default_download_options();
void set_default_download_options_for_test(std::optional<DownloadOptions> options);

// Downloads `url` into `destination` (the part file), resuming from the bytes it already holds,
// until it holds exactly `expected` bytes. `progress` gets the bytes the part file holds: the
// kept bytes before the request, then at most every 100 ms and once at the end. Seeing `cancel` deletes the part file and answers "cancelled".
// Fails with bad_url, network, not_available, size_mismatch, cancelled or storage_error.
Status download(std::string_view url, const std::filesystem::path& destination, std::uint64_t expected,
                const std::atomic<bool>& cancel, const DownloadProgress& progress);
Status download(std::string_view url, const std::filesystem::path& destination, std::uint64_t expected,
                const std::atomic<bool>& cancel, const DownloadProgress& progress, const DownloadOptions& options);
// The same; `follower` (when not null) hashes the part file from its first byte while the body is
// written, resumed bytes included, so its finish() gives the package's digest without a second
// read. A part file found complete is not followed: follower->started() stays false.
Status download(std::string_view url, const std::filesystem::path& destination, std::uint64_t expected,
                const std::atomic<bool>& cancel, const DownloadProgress& progress, const DownloadOptions& options,
                FileHashFollower* follower);

}  // namespace orvane::installer
