// Download and hashing throughput against curl and openssl on the same package and disk.
// hash_limit_ratio is our download (its hash included) over the slower of "curl -o" and
// "openssl dgst -sha256" of curl's file, both in the same round: the least a hashed download needs.
// A 256 MiB package is served by the local HTTPS test server on 127.0.0.1. Each figure is the
// median over interleaved pairs (the order within a pair alternates) of the pair's ratio, with
// its spread (lowest-highest). The download is the task's: the part file is hashed while it is
// written, so download_s includes the digest. Prints one "key: value" line per figure.
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <vector>

#include "installer/common.h"
#include "installer/download.h"
#include "installer/hashing.h"
#include "support/tls_server.h"
#include "run_quiet.h"


namespace {

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPackageBytes = 256u * 1024 * 1024;
constexpr int kPairs = 7;

std::string make_package() {
  std::string out(kPackageBytes, '\0');
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    const auto word = rng();
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}


double seconds(const std::function<bool()>& body) {
  const auto start = Clock::now();
  if (!body()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string spread(const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  char out[64];
  std::snprintf(out, sizeof out, "%.2f-%.2f", *lo, *hi);
  return out;
}

// Runs both sides `kPairs` times, alternating which goes first; the per-pair times.
void interleave(const std::function<double()>& ours, const std::function<double()>& theirs, std::vector<double>& ours_s,
                std::vector<double>& theirs_s) {
  for (int pair = 0; pair < kPairs; ++pair) {
    double a = 0;
    double b = 0;
    if (pair % 2 == 0) {
      a = ours();
      b = theirs();
    } else {
      b = theirs();
      a = ours();
    }
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
    ours_s.push_back(a);
    theirs_s.push_back(b);
  }
}

}  // namespace

int main() {
  const std::string package = make_package();
  test::TlsServer server([&](const test::Request& r) { return test::serve_package(r, package); });
  const std::string url = server.url("/package.orvanepkg");
  const fs::path dir = fs::temp_directory_path() / ("orvane-bench-" + *installer::random_hex());
  fs::create_directories(dir);
  const fs::path ours = dir / "ours.part";
  const fs::path theirs = dir / "curl.bin";

  installer::DownloadOptions options;
  options.extra_ca_file = test::test_ca_file();
  std::atomic<bool> cancel{false};
  std::uint64_t last_report = 0;
  const installer::DownloadProgress progress = [&](std::uint64_t n) { last_report = n; };

  std::string digest;
  const auto download_ours = [&] {
    return seconds([&] {
      fs::remove(ours);
      installer::FileHashFollower follower;
      const auto status = installer::download(url, ours, package.size(), cancel, progress, options, &follower);
      if (!status || last_report != package.size()) return false;
      auto got = follower.finish(package.size(), cancel);
      if (!got) return false;
      digest = *got;
      return true;
    });
  };
  const auto download_curl = [&] {
    return seconds([&] {
      fs::remove(theirs);
      return run_quiet({"curl", "--http1.1", "-s", "-o", theirs.string(), "--cacert", test::test_ca_file().string(), url});
    });
  };
  const auto dgst_curl = [&] {
    return seconds([&] { return run_quiet({"openssl", "dgst", "-sha256", theirs.string()}); });
  };
  // Each round: our download (hash included), curl's, and openssl's digest of curl's file; the
  // order alternates between rounds.
  std::vector<double> ours_s, curl_s, dgst_s;
  for (int pair = 0; pair < kPairs; ++pair) {
    double a = 0, b = 0, c = 0;
    if (pair % 2 == 0) {
      a = download_ours();
      b = download_curl();
      c = dgst_curl();
    } else {
      b = download_curl();
      c = dgst_curl();
      a = download_ours();
    }
    if (a < 0 || b < 0 || c < 0) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    ours_s.push_back(a);
    curl_s.push_back(b);
    dgst_s.push_back(c);
  }
  installer::Sha256 reference;
  reference.update({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
  if (digest != reference.finish()) {
    std::fprintf(stderr, "the digest taken while downloading is wrong\n");
    return 1;
  }
  std::vector<double> hash_s, openssl_s;
  interleave([&] { return seconds([&] { return installer::sha256_file(ours, cancel).has_value(); }); },
             [&] { return seconds([&] { return run_quiet({"openssl", "dgst", "-sha256", ours.string()}); }); }, hash_s,
             openssl_s);
  std::vector<double> download_ratio, hash_ratio, hash_limit_ratio;
  for (int i = 0; i < kPairs; ++i) {
    download_ratio.push_back(curl_s[i] / ours_s[i]);
    // The download can be no faster than the slower of the network copy and one SHA-256 stream.
    hash_limit_ratio.push_back(ours_s[i] / std::max(curl_s[i], dgst_s[i]));
    hash_ratio.push_back(openssl_s[i] / hash_s[i]);
  }

  std::printf("package_bytes: %zu\n", package.size());
  std::printf("download_pairs: %d\n", kPairs);
  std::printf("download_s: %.3f\n", median(ours_s));
  std::printf("curl_s: %.3f\n", median(curl_s));
  std::printf("download_ratio: %.2f\n", median(download_ratio));
  std::printf("download_ratio_spread: %s\n", spread(download_ratio).c_str());
  std::printf("curl_file_dgst_s: %.3f\n", median(dgst_s));
  std::printf("hash_limit_ratio: %.2f\n", median(hash_limit_ratio));
  std::printf("hash_limit_ratio_spread: %s\n", spread(hash_limit_ratio).c_str());
  std::printf("hash_s: %.3f\n", median(hash_s));
  std::printf("openssl_s: %.3f\n", median(openssl_s));
  std::printf("hash_ratio: %.2f\n", median(hash_ratio));
  std::printf("hash_ratio_spread: %s\n", spread(hash_ratio).c_str());
  // The whole task (download, verify, install) against its tools is bench_task (task_bench.cpp),
  // which download.sh runs after this.

  fs::remove_all(dir);
  return 0;
}
