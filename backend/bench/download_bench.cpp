// Download and hashing throughput against curl and openssl on the same package and disk.
// A 256 MiB package is served by the local HTTPS test server on 127.0.0.1; each side runs a few
// times in turn and the best time counts. Prints one "key: value" line per figure.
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
constexpr int kRounds = 3;

std::string make_package() {
  std::string out(kPackageBytes, '\0');
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    const auto word = rng();
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}


// Best wall time of `rounds` runs of `body`, in seconds; negative when a run failed.
double best_of(const std::function<bool()>& body) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    if (!body()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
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

  double download_s = 0;
  double curl_s = 0;
  // Alternate the two so neither gains from the other's warm caches more than once.
  for (int round = 0; round < kRounds; ++round) {
    fs::remove(ours);
    auto start = Clock::now();
    const auto status = installer::download(url, ours, package.size(), cancel, progress, options);
    const double ours_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!status || last_report != package.size()) {
      std::fprintf(stderr, "download failed: %s\n", status ? "short" : std::string(status.error().text()).c_str());
      return 1;
    }
    fs::remove(theirs);
    start = Clock::now();
    if (!run_quiet({"curl", "--http1.1", "-s", "-o", theirs.string(), "--cacert", test::test_ca_file().string(), url})) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    const double curl_round = std::chrono::duration<double>(Clock::now() - start).count();
    download_s = round == 0 ? ours_s : std::min(download_s, ours_s);
    curl_s = round == 0 ? curl_round : std::min(curl_s, curl_round);
  }

  std::string digest;
  const double hash_s = best_of([&] {
    auto got = installer::sha256_file(ours, cancel);
    if (!got) return false;
    digest = *got;
    return true;
  });
  const double openssl_s = best_of([&] { return run_quiet({"openssl", "dgst", "-sha256", ours.string()}); });
  if (hash_s < 0 || openssl_s < 0) {
    std::fprintf(stderr, "hashing failed\n");
    return 1;
  }

  std::printf("package_bytes: %zu\n", package.size());
  std::printf("download_s: %.3f\n", download_s);
  std::printf("curl_s: %.3f\n", curl_s);
  std::printf("download_ratio: %.2f\n", curl_s / download_s);
  std::printf("hash_s: %.3f\n", hash_s);
  std::printf("openssl_s: %.3f\n", openssl_s);
  std::printf("hash_ratio: %.2f\n", openssl_s / hash_s);
  // The whole task (download, verify, install) against its tools is bench_task (task_bench.cpp),
  // which download.sh runs after this.

  fs::remove_all(dir);
  return 0;
}
