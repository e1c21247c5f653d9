// Resumable package download over libcurl: one easy handle per call, driven by our own loop so
// that the cancel flag and the phase time limits are seen within a tick, not only between reads.
#include "installer/download.h"
#include "installer/hashing.h"
#include "installer/test_hooks.h"
#include "platform/fs.h"
#include "platform/tls_trust.h"
#include "platform/unique_fd.h"

#include <curl/curl.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxUrlBytes = 2048;
// Sizes both the part file's buffer and the receive buffer asked of libcurl.
constexpr std::size_t kBufferBytes = 65'536;
constexpr int kMaxRedirects = 3;
// Also the pace at which the part file's buffer is flushed while body bytes arrive, see take_body.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// How often the transfer loop wakes while the socket is quiet, to look at cancel and the limits.
constexpr auto kTick = std::chrono::milliseconds(25);
constexpr const char* kUserAgent = "OrvaneHub/0.1";
constexpr std::uintmax_t kMaxCaFileBytes = 4 * 1024 * 1024;

// ---- Address grammar (RFC 3986). Written here rather than taken from libcurl's URL API because
// redirect targets are compared with the authority exactly as written, which that API normalises.

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
// strchr also finds the terminator of its string, so without the first test a zero byte would
// count as a delimiter.
bool is_sub_delim(char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Unreserved characters, sub-delims, percent escapes and the `extra` characters only.
bool chars_ok(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // An escape needs two hex digits after the percent sign, so "%4" at the end of the text is
      // refused before either index can run past it.
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool is_ipv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const auto dot = text.find('.');
    const auto octet = text.substr(0, dot);
    // The three-digit cap keeps value at 999 or less, so it cannot overflow before the 255 test. A
    // leading zero is refused because some parsers read such a number as octal. A trailing dot
    // leaves an empty octet and fails here too.
    if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) return false;
    int value = 0;
    for (char c : octet) {
      if (!is_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Counts the 16-bit pieces of a run of ":"-separated groups; -1 when malformed.
int ipv6_pieces(std::string_view text, bool v4_tail_allowed) {
  if (text.empty()) return 0;
  int pieces = 0;
  while (true) {
    const auto colon = text.find(':');
    const auto group = text.substr(0, colon);
    // A dotted IPv4 tail fills 32 bits and so counts as two pieces. It is tried on the last group
    // only; a dotted group further left fails the hex test below.
    if (colon == std::string_view::npos && v4_tail_allowed && group.find('.') != std::string_view::npos) {
      return is_ipv4(group) ? pieces + 2 : -1;
    }
    if (group.empty() || group.size() > 4) return -1;
    for (char c : group) {
      if (!is_hex(c)) return -1;
    }
    ++pieces;
    if (colon == std::string_view::npos) return pieces;
    text.remove_prefix(colon + 1);
  }
}

// Without "::" exactly eight pieces are needed. With it, the gap stands for at least one, so the
// two sides may hold seven at most: "1:2::3" gives 2 + 1 and passes. Only the right side may end
// in IPv4 form, since the left side is not the end of the address.
bool is_ipv6(std::string_view text) {
  const auto gap = text.find("::");
  if (gap == std::string_view::npos) return ipv6_pieces(text, true) == 8;
  // Searching from gap + 1 also catches ":::", where the second pair overlaps the first.
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  const int left = ipv6_pieces(text.substr(0, gap), false);
  const int right = ipv6_pieces(text.substr(gap + 2), true);
  return left >= 0 && right >= 0 && left + right <= 7;
}

bool is_ip_literal(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) {
    const auto dot = text.find('.');
    // The dot must leave at least one hex digit after the v and at least one character behind it.
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == text.size()) return false;
    for (char c : text.substr(1, dot - 1)) {
      if (!is_hex(c)) return false;
    }
    // chars_ok lets percent escapes through, which this form does not have, so they are ruled out
    // separately.
    return chars_ok(text.substr(dot + 1), ":") && text.substr(dot + 1).find('%') == std::string_view::npos;
  }
  return is_ipv6(text);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With 1844674407370955161 so far, a further
    // digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// ---- Owning wrappers

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

bool curl_ready() {
  // The static makes the global setup run once, even with several threads arriving together. Its
  // outcome is kept, so after a failure every later download fails in make_client as well.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// The part file, written through one 64 KiB buffer allocated once per download. It is opened
// in the held downloads folder, never through a link, and only when the open file is a plain
// file of our own (Folder::open_own_file): whoever else may write in that folder cannot make
// the download write anywhere else.
class PartFile {
 public:
  PartFile(const platform::Folder& folder, std::string name, FileHashFollower* follower)
      : folder_(folder), name_(std::move(name)), buffer_(kBufferBytes, '\0'), follower_(follower) {}

  // offset > 0: the existing file, appended to (never created); 0: made afresh.
  Status open(const fs::path& path, std::uint64_t offset) {
    // An earlier answer may have left a file, buffered bytes or a running follower; none of that
    // may mix with the new body.
    close();
    // The bytes already there are hashed first, before the file is opened for writing. Without a
    // follower the caller hashes the finished file instead.
    if (follower_ && !follower_->start(path, offset)) follower_->stop();
    auto opened = folder_.open_own_file(name_, offset == 0);
    if (!opened) return fail(InstallerError::storage_error);
    file_ = platform::UniqueFd(opened->fd);
    // The file changed since it was examined: appending would misplace the ranged bytes.
    if (opened->size != offset) {
      close();
      return fail(InstallerError::storage_error);
    }
    return {};
  }

  Status write(const char* data, std::size_t size) {
    // Buffered bytes go out before a chunk that does not fit, which keeps the file in order. A
    // chunk as large as the buffer then skips the copy: at that point the buffer is empty, either
    // just flushed or never filled.
    if (used_ + size > buffer_.size()) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    if (size >= buffer_.size()) return write_through(data, size);
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    return {};
  }

  Status flush() {
    // The count is cleared before the write, so a failed flush is not written a second time by a
    // later finish.
    const std::size_t used = std::exchange(used_, 0);
    return write_through(buffer_.data(), used);
  }

  // Writes what is buffered, then closes.
  Status finish() {
    // run also calls this after failures that came before a body was opened, where there is
    // nothing to write.
    if (!file_) return {};
    auto flushed = flush();
    // Closes the descriptor directly: the class's own close() would stop the follower, whose hash
    // of the finished file is still wanted. A failing close counts as a failed write, because some
    // file systems report write errors only then.
    if (!file_.close()) flushed = fail(InstallerError::storage_error);
    return flushed;
  }

  // Closes without writing what is buffered (the file is about to be deleted).
  void close() {
    used_ = 0;
    if (follower_) follower_->stop();
    (void)file_.close();
  }

  // Deletes the part file (a failed delete is not reported).
  void remove() {
    // Ends the follower and lets go of the descriptor before the file is deleted; the buffered
    // bytes are dropped with it.
    close();
    (void)folder_.remove_file(name_);
  }

 private:
  Status write_through(const char* data, std::size_t size) {
    if (size > 0) {
      if (!file_ || !platform::write_all(file_.get(), {reinterpret_cast<const std::uint8_t*>(data), size})) {
        return fail(InstallerError::storage_error);
      }
    }
    // Fed after the write has succeeded and in the same order, so the hash covers the bytes that
    // were written and no others.
    if (follower_) follower_->feed({reinterpret_cast<const std::uint8_t*>(data), size});
    return {};
  }

  // Held by reference: the folder must stay open for as long as this object lives.
  const platform::Folder& folder_;
  const std::string name_;
  platform::UniqueFd file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  // Not owned, and null when nobody follows the hash.
  FileHashFollower* follower_;
};

// One call of `download`: the client, the current address, the offset and the answer in flight.
class Transfer {
 public:
  Transfer(const platform::Folder& folder, const fs::path& destination, std::string name, std::uint64_t expected,
           const std::atomic<bool>& cancel, const DownloadProgress& progress, const DownloadOptions& options,
           FileHashFollower* follower)
      : destination_(destination),
        expected_(expected),
        cancel_(cancel),
        progress_(progress),
        options_(options),
        file_(folder, std::move(name), follower) {}

  // Repeats requests until one answer settles the download. Callbacks leave their verdict in
  // failure_ and after_, and these are read before libcurl's code, because a refused head or a
  // redirect also ends the transfer with an error code. The loop ends because redirects_ and
  // range_retried_ bound the repeats.
  Status run(Uri address, std::uint64_t offset) {
    current_ = std::move(address);
    offset_ = offset;
    if (!make_client()) return fail(InstallerError::network);
    while (true) {
      if (cancel_.load()) return discard(InstallerError::cancelled);
      const CURLcode code = request();
      if (failure_) {
        if (discard_part_) return discard(*failure_);
        (void)file_.finish();  // bytes that reached the file stay for the next attempt
        return fail(*failure_);
      }
      switch (after_) {
        // on_head has already set the new address or the zero offset, so the next request just
        // picks them up.
        case After::redirect:
        case After::restart:
          continue;
        case After::body: {
          // The connection broke in mid-body. What arrived is still written out, so a later call
          // can resume from the file's size.
          if (code != CURLE_OK) {
            (void)file_.finish();
            return fail(InstallerError::network);
          }
          if (auto closed = file_.finish(); !closed) return closed;
          report(received_);
          // A body that ended early without an error from libcurl is still a failure; the short
          // file stays and can be resumed.
          return received_ == expected_ ? Status{} : fail(InstallerError::network);
        }
        // No usable head arrived, for instance when the connection or the TLS handshake failed or
        // the request could not be set up.
        case After::none:
          return fail(InstallerError::network);
      }
    }
  }

 private:
  enum class After { none, redirect, restart, body };

  bool make_client() {
    if (!curl_ready()) return false;
    if (options_.extra_ca_file) extra_cas_ = platform::load_extra_cas(*options_.extra_ca_file, kMaxCaFileBytes);
    // Both handles serve all requests of this call, so a redirect or restart to the same server
    // can reuse its connection.
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) return false;
    CURL* h = easy_.get();
    bool ok = true;
    // Once one option fails, the rest are skipped and ok stays false, so a client with a missing
    // setting is never used. curl_easy_setopt is variadic and converts nothing, so numbers must
    // arrive as long, hence the L suffixes and casts.
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's answer to CONNECT must not be taken for the server's head.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // libcurl's connect limit also covers the name lookup; ours starts after it (see limit_reached).
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
    set(CURLOPT_BUFFERSIZE, static_cast<long>(kBufferBytes));
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_tick);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    set(CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket);
    set(CURLOPT_SOCKOPTDATA, static_cast<void*>(this));
    set(CURLOPT_PREREQFUNCTION, &Transfer::on_request);
    set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    if (extra_cas_) ok = ok && extra_cas_->apply(h);
    return ok;
  }

  // Sends one GET of the current address and runs it until the answer is handled or refused.
  CURLcode request() {
    // State of the previous answer must go: an old head_done_ would make on_header ignore the new
    // head, and old times would charge this request for the last one's phases.
    headers_.clear();
    head_done_ = false;
    after_ = After::none;
    socket_at_.reset();
    request_at_.reset();
    head_at_ = {};

    // Asks for the raw bytes. With a compressed body, the offsets and lengths checked in on_head
    // would count something other than the package's own bytes.
    HeaderList list(curl_slist_append(nullptr, "Accept-Encoding: identity"));
    if (list && offset_ > 0) {
      const std::string range = "Range: bytes=" + std::to_string(offset_) + "-";
      // If the range line cannot be added, the whole list is dropped and the request is not sent,
      // rather than sent without its range.
      if (curl_slist_append(list.get(), range.c_str()) == nullptr) list.reset();
    }
    const std::string url = current_.text();
    CURL* h = easy_.get();
    if (!list || curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK) {
      return CURLE_OUT_OF_MEMORY;
    }
    const CURLcode code = drive();
    // libcurl keeps only a pointer to the list, which is freed when this function returns, so the
    // handle must forget it first.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    return code;
  }

  CURLcode drive() {
    CURLM* m = multi_.get();
    if (curl_multi_add_handle(m, easy_.get()) != CURLM_OK) return CURLE_FAILED_INIT;
    // Stays in place when the loop breaks before libcurl reports an end, so a stopped transfer
    // cannot pass for a complete one.
    CURLcode result = CURLE_RECV_ERROR;
    while (true) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      // A callback may have refused the answer during perform; its reason stands and no limit is
      // looked at any more.
      if (failure_) break;
      if (auto stop = limit_reached()) {
        halt(*stop);
        break;
      }
      // Wakes as soon as the socket has something and otherwise after one tick, so a silent server
      // cannot delay cancel.
      if (curl_multi_poll(m, nullptr, 0, static_cast<int>(kTick.count()), nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(m, easy_.get());  // aborts a transfer still running
    return result;
  }

  // The cancel flag, then the time limit of the phase the request is in.
  std::optional<InstallerError> limit_reached() const {
    if (cancel_.load()) return InstallerError::cancelled;
    // The furthest phase reached decides which limit counts. Before a socket exists only cancel is
    // looked at. body_limit runs from the end of the head over the whole body, not from the latest
    // bytes.
    const auto now = Clock::now();
    if (head_done_) {
      if (now - head_at_ > options_.body_limit) return InstallerError::network;
    } else if (request_at_) {
      if (now - *request_at_ > options_.head_limit) return InstallerError::network;
    } else if (socket_at_) {
      if (now - *socket_at_ > options_.connect_limit) return InstallerError::network;
    }
    return std::nullopt;
  }

  void halt(InstallerError error) {
    // The first reason wins. Aborting a transfer can set off further checks, and those must not
    // turn, say, a size mismatch into a cancel.
    if (failure_) return;
    failure_ = error;
    // A cancelled download leaves no part file behind, unlike a network failure, which keeps it
    // for resuming.
    if (error == InstallerError::cancelled) discard_part_ = true;
  }

  Status discard(InstallerError error) {
    file_.remove();
    return fail(error);
  }

  void report(std::uint64_t bytes) {
    if (progress_) progress_(bytes);
  }

  // The head of the final answer is complete: decide what becomes of it.
  bool on_head() {
    // From here on_header skips further lines and the clock changes from the head's limit to the
    // body's. Returning false makes on_header abort the transfer, which is also how a redirect or
    // restart ends without its body being read.
    head_done_ = true;
    head_at_ = Clock::now();
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);

    if (status >= 300 && status <= 399) {
      // Three redirects are followed; the fourth raises the count to 4 and is refused. The count
      // runs over the whole call and is not reset by a restart.
      if (++redirects_ > kMaxRedirects) return refuse(InstallerError::bad_url);
      const auto location = header_text(headers_, "location");
      if (!location) return refuse(InstallerError::bad_url);
      auto next = redirect_target(current_, *location);
      if (!next) return refuse(InstallerError::bad_url);
      current_ = std::move(*next);
      after_ = After::redirect;
      return false;
    }
    if (status == 416) {
      // The server cannot serve the range, so the kept bytes are given up and the file is asked
      // for once more from 0. A request without a range, or a second 416, has no such way out.
      if (offset_ == 0 || range_retried_) return refuse(InstallerError::network);
      file_.remove();
      offset_ = 0;
      range_retried_ = true;
      after_ = After::restart;
      return false;
    }
    if (status == 401 || status == 403 || status == 404 || status == 410) {
      return refuse(InstallerError::not_available);
    }
    std::uint64_t remaining = 0;
    if (status == 200) {
      // The server sent the whole file despite the range. With the offset at 0, open makes the
      // file afresh instead of appending a full copy to the kept bytes.
      offset_ = 0;
      remaining = expected_;
    } else if (status == 206) {
      const auto text = header_text(headers_, "content-range");
      const auto range = text ? parse_content_range(*text) : std::nullopt;
      if (!range) return refuse(InstallerError::network);
      // The range must be exactly the missing rest. With 1000 expected and 400 kept it has to be
      // 400-999, with a total of 1000 or none given, which leaves 600. Testing for 0 first keeps
      // expected_ - 1 from wrapping.
      if (expected_ == 0 || range->end != expected_ - 1 || range->start != offset_ ||
          (range->total && *range->total != expected_)) {
        return refuse(InstallerError::size_mismatch);
      }
      remaining = expected_ - range->start;
    } else {
      return refuse(InstallerError::network);
    }
    // Catches a wrong size before any byte is stored. A missing or unreadable length is let
    // through, because take_body and run count the bytes themselves.
    if (const auto text = header_text(headers_, "content-length")) {
      const auto length = parse_u64(*text);
      if (length && *length != remaining) return refuse(InstallerError::size_mismatch);
    }
    // Opened only after the head has passed every check, so a refused answer leaves the kept bytes
    // as they were.
    if (auto opened = file_.open(destination_, offset_); !opened) return refuse(opened.error());
    // Counts from the start of the file, not of this body, so progress and the final size test
    // include the kept bytes.
    received_ = offset_;
    mark_ = Clock::now();
    after_ = After::body;
    return true;
  }

  bool refuse(InstallerError error) {
    halt(error);
    return false;
  }

  bool take_body(const char* data, std::size_t size) {
    if (after_ != After::body) return false;
    if (cancel_.load()) return refuse(InstallerError::cancelled);
    // received_ never exceeds expected_, so the subtraction cannot wrap, whereas a sum might. With
    // 990 of 1000 received, a chunk of 10 passes and one of 11 is refused.
    if (size > expected_ - received_) {
      // One byte too many is enough to know; nothing of this chunk reaches the file.
      discard_part_ = true;
      return refuse(InstallerError::size_mismatch);
    }
    if (auto written = file_.write(data, size); !written) return refuse(written.error());
    received_ += size;
    const auto now = Clock::now();
    if (now - mark_ >= kProgressEvery) {
      // Flushed before reporting, so the number shown has been written to the file and is not just
      // sitting in the buffer.
      if (auto flushed = file_.flush(); !flushed) return refuse(flushed.error());
      report(received_);
      mark_ = now;
    }
    return true;
  }

  // libcurl calls this once for each complete header line. The empty line closes a head and hands
  // over to on_head. A return value other than the length given aborts the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (self->head_done_) return length;  // trailers
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line begins a new head, so fields from an earlier one must not be mixed into it.
    if (line.starts_with("HTTP/")) {
      self->headers_.clear();
    } else if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status <= 199) {
        self->headers_.clear();  // an interim answer; the real one follows
      } else if (!self->on_head()) {
        return 0;
      }
    } else if (line.front() == ' ' || line.front() == '\t') {
      if (!self->headers_.empty()) {  // obsolete line folding
        auto& value = self->headers_.back().second;
        value += ' ';
        value += trim_ows(line);
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Names are kept as sent, since header_text ignores case when it looks them up. A line
      // without a colon is dropped.
      self->headers_.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Any return other than the length makes libcurl stop; the reason is already in failure_.
    return self->take_body(data, length) ? length : 0;
  }

  static int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(user);
    // drive looks at the limits only between its calls to perform. This covers the time spent
    // inside one, and a nonzero return aborts the transfer.
    if (auto stop = self->limit_reached()) {
      self->halt(*stop);
      return 1;
    }
    return 0;
  }

  // A socket is made once the name is resolved: the connection's time limit starts here.
  static int on_socket(void* user, curl_socket_t, curlsocktype) {
    auto* self = static_cast<Transfer*>(user);
    // libcurl may open several sockets while it tries a host's addresses. Only the first sets the
    // time, so all attempts share one limit.
    if (!self->socket_at_) self->socket_at_ = Clock::now();
    return CURL_SOCKOPT_OK;
  }

  // Connected; the request goes out now: the head's time limit starts here.
  static int on_request(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->request_at_ = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // The reference members here belong to the caller and must outlive this object.
  const fs::path& destination_;
  const std::uint64_t expected_;
  const std::atomic<bool>& cancel_;
  const DownloadProgress& progress_;
  const DownloadOptions& options_;

  // Declared ahead of easy_, so it is destroyed after the handle it was applied to.
  std::unique_ptr<platform::ExtraCas> extra_cas_;
  EasyHandle easy_;
  MultiHandle multi_;
  PartFile file_;

  Uri current_;
  // Where the next request starts. on_head sets it to 0 when the server sends everything or
  // refuses the range.
  std::uint64_t offset_ = 0;
  int redirects_ = 0;
  bool range_retried_ = false;
  // Written by halt, often from inside a libcurl callback, and read by drive and run once control
  // is back with them.
  std::optional<InstallerError> failure_;
  bool discard_part_ = false;

  // The answer in flight.
  ResponseHeaders headers_;
  bool head_done_ = false;
  After after_ = After::none;
  std::optional<Clock::time_point> socket_at_;
  std::optional<Clock::time_point> request_at_;
  // Holds a real time only once head_done_ is set.
  Clock::time_point head_at_{};
  std::uint64_t received_ = 0;
  Clock::time_point mark_{};
};

}  // namespace

// Splits the text by the RFC's grammar first and applies the narrower rules, such as https only,
// afterwards. All of them fail with the same bad_url.
Result<Uri> check_url(std::string_view text) {
  const auto bad = fail(InstallerError::bad_url);
  if (text.empty() || text.size() > kMaxUrlBytes) return bad;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Leaves printable ASCII without the space, so no line break can slip into the request.
    if (byte < 0x21 || byte > 0x7E) return bad;
  }

  // scheme "://" authority path-abempty [ "?" query ] [ "#" fragment ]
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return bad;
  const auto scheme = text.substr(0, colon);
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return bad;
  }
  if (text.substr(colon + 1, 2) != "//") return bad;
  const auto rest = text.substr(colon + 3);
  const auto authority_end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, authority_end);
  // Empty or starting with one of the three delimiters, so a path that is present begins with a
  // slash.
  const auto tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  const auto hash = tail.find('#');
  const auto path_and_query = tail.substr(0, hash);
  const auto question = path_and_query.find('?');
  if (!chars_ok(path_and_query.substr(0, question), ":@/")) return bad;
  if (question != std::string_view::npos && !chars_ok(path_and_query.substr(question + 1), ":@/?")) return bad;
  if (hash != std::string_view::npos && !chars_ok(tail.substr(hash + 1), ":@/?")) return bad;

  // authority = [ userinfo "@" ] host [ ":" port ]
  const auto at = authority.find('@');
  auto host_port = authority;
  if (at != std::string_view::npos) {
    if (!chars_ok(authority.substr(0, at), ":")) return bad;
    host_port = authority.substr(at + 1);
  }
  std::string_view host;
  std::optional<std::string_view> port;
  // A bracketed host contains colons of its own, so the port is looked for only behind the closing
  // bracket.
  if (!host_port.empty() && host_port[0] == '[') {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos || !is_ip_literal(host_port.substr(1, close - 1))) return bad;
    host = host_port.substr(0, close + 1);
    const auto after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad;
      port = after.substr(1);
    }
  } else {
    const auto port_colon = host_port.find(':');
    host = host_port.substr(0, port_colon);
    if (!chars_ok(host, "")) return bad;
    if (port_colon != std::string_view::npos) port = host_port.substr(port_colon + 1);
  }
  std::optional<std::uint64_t> port_number;
  // A colon with nothing after it is allowed by the grammar and means the default port;
  // port_number then stays empty.
  if (port && !port->empty()) {
    for (char c : *port) {
      if (!is_digit(c)) return bad;
    }
    port_number = parse_u64(*port);
    if (!port_number || *port_number > 65535) return bad;  // no port outside 16 bits
  }

  if (authority.empty()) return bad;
  if (at != std::string_view::npos) return bad;  // no user information
  if (host.empty()) return bad;
  if (port_number && *port_number == 0) return bad;
  if (!iequals(scheme, "https")) return bad;
  // The scheme is put in lower case, but the authority stays as written because redirect_target
  // compares it exactly. The fragment is checked and then dropped, as it is never sent: "/a?b#c"
  // becomes "/a?b".
  return Uri{"https", std::string(authority), std::string(path_and_query)};
}

// Accepts a path on the same server or a full address with the same authority, byte for byte. Even
// the same host in other letter case or with its default port spelled out is refused.
Result<Uri> redirect_target(const Uri& current, std::string_view location) {
  std::string text;
  // A location starting with "//" names another authority, so it is not joined to the current one.
  // It goes to check_url as it stands and fails there for lack of a scheme, as does a relative
  // path.
  if (location.starts_with('/') && !location.starts_with("//")) {
    text = current.scheme + "://" + current.authority + std::string(location);
  } else {
    text = std::string(location);
  }
  auto next = check_url(text);
  if (!next || next->scheme != current.scheme || next->authority != current.authority) {
    return fail(InstallerError::bad_url);
  }
  return next;
}

std::optional<std::string> header_text(const ResponseHeaders& headers, std::string_view name) {
  for (const auto& [header, value] : headers) {
    if (!iequals(header, name)) continue;
    for (char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      // The first header of that name decides. If its value holds anything but tabs and printable
      // ASCII, the result is empty, even when a later duplicate would be readable.
      if (byte != 0x09 && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto range = text.substr(0, slash);
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_u64(range.substr(0, dash));
  const auto end = parse_u64(range.substr(dash + 1));
  if (!start || !end) return std::nullopt;
  // "bytes 400-999/1000" gives 400, 999 and 1000, the end being inclusive. A total of "*" is no
  // number and leaves the total empty, which on_head accepts.
  return ContentRange{*start, *end, parse_u64(text.substr(slash + 1))};
}

DownloadOptions default_download_options() {
  // Options from the test hook replace the defaults as a whole, including the extra CA file below.
  if (auto options = test_hooks::download_options()) return *options;
  DownloadOptions options;
#if defined(ORVANE_EXTRA_CA_FILE) && !defined(ORVANE_RELEASE)
  std::error_code ec;
  const fs::path ca_file = ORVANE_EXTRA_CA_FILE;
  // The overload taking an error code does not throw; if the file is missing or cannot be
  // examined, no extra CA is set.
  if (fs::is_regular_file(ca_file, ec)) options.extra_ca_file = ca_file;
#endif
  return options;
}

Status download(std::string_view url, const std::filesystem::path& destination, std::uint64_t expected,
                const std::atomic<bool>& cancel, const DownloadProgress& progress) {
  return download(url, destination, expected, cancel, progress, default_download_options());
}

Status download(std::string_view url, const std::filesystem::path& destination, std::uint64_t expected,
                const std::atomic<bool>& cancel, const DownloadProgress& progress, const DownloadOptions& options) {
  return download(url, destination, expected, cancel, progress, options, nullptr);
}

// Settles what the disk already holds, then lets Transfer fetch the rest. The address is checked
// first, so a bad one creates no folder and touches no file.
Status download(std::string_view url, const std::filesystem::path& destination, std::uint64_t expected,
                const std::atomic<bool>& cancel, const DownloadProgress& progress, const DownloadOptions& options,
                FileHashFollower* follower) {
  auto address = check_url(url);
  if (!address) return fail(address.error());

  // Every step on the part file goes through the downloads folder, held open.
  const auto name = platform::path_text(destination.filename());
  if (!name || destination.parent_path().empty()) return fail(InstallerError::storage_error);
  if (!platform::create_private_folders(destination.parent_path())) return fail(InstallerError::storage_error);
  const auto folder = platform::Folder::open(destination.parent_path());
  if (!folder) return fail(InstallerError::storage_error);

  std::uint64_t offset = 0;
  // Opened only to learn its size and closed at once. PartFile opens it again when a body arrives
  // and compares the size, in case it changed in between.
  if (auto existing = folder->open_own_file(*name, false)) {
    (void)platform::UniqueFd(existing->fd).close();
    // More bytes than expected cannot be the start of this package, so the download begins again
    // at 0.
    if (existing->size > expected) {
      (void)folder->remove_file(*name);  // a failed delete is not reported
    } else {
      offset = existing->size;
    }
  } else if (existing.error() != platform::FsError::not_found) {
    // A link, a folder or someone else's file at the name.
    return fail(InstallerError::storage_error);
  }
  // Nothing is left to fetch, so no request is sent. The follower is not started on this path
  // either.
  if (offset == expected) {
    if (progress) progress(expected);
    return {};
  }
  // The kept bytes count from the start: the first progress line shows them, not 0, even while
  // the connection is still being made.
  if (offset > 0 && progress) progress(offset);

  Transfer transfer(*folder, destination, *name, expected, cancel, progress, options, follower);
  return transfer.run(std::move(*address), offset);
}

}  // namespace orvane::installer
