// A whole installation task against the command-line tools doing the same plain work.
//
// Ours: Engine::start to "completed" with the real worker: HTTPS download of a 256 MiB bundle
// package of 2,000 files from the local test server, SHA-256 of the package, extraction with its
// checks, swap into the plug-in folder with verification, and the record.
// Theirs, summed: curl --http1.1 -o, openssl dgst -sha256 of the package, bsdtar -xf, and
// openssl dgst -sha256 of every extracted file. task_ratio (ours / theirs) is the median over
// interleaved pairs (the order within a pair alternates) of the pair's ratio, with its spread
// (lowest-highest); every side starts with nothing left to write back.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "installer/download.h"
#include "installer/tasks.h"
#include "installer/worker.h"
#include "platform/folders.h"
#include "support/bundle_package.h"
#include "support/manifest_signer.h"
#include "support/test_roots.h"
#include "support/tls_server.h"
#include "run_quiet.h"


namespace {

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 7;
constexpr std::size_t kFiles = 2'000;
// 2,000 files and their ZIP headers stay within the largest package a manifest may name (256 MiB).
constexpr std::size_t kFileBytes = 133'000;

test::BundleFiles make_files() {
  std::mt19937_64 rng(7);
  test::BundleFiles files;
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::string content(kFileBytes, '\0');
    for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
      const auto word = rng();
      std::memcpy(content.data() + at, &word, 8);
    }
    char name[64];
    std::snprintf(name, sizeof name, "Contents/Resources/set-%02zu/part-%04zu.bin", i / 100, i);
    files.emplace(name, std::move(content));
  }
  return files;
}


double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The engine with the real worker; it tells when a task's worker has ended.
struct Harness {
  test::ManifestSigner signer{"bench-key-1", 11};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ended;
  installer::Engine engine{deps()};

  installer::EngineDeps deps() {
    auto d = installer::default_engine_deps();
    d.verify_manifest = [this](std::string_view text) {
      return installer::verify_manifest(text, signer.keys(), "windows");
    };
    d.worker = [this](installer::WorkerJob job) {
      const auto id = job.task_id;
      installer::task_worker(std::move(job));
      std::lock_guard lock(mutex);
      ended.push_back(id);
      changed.notify_all();
    };
    return d;
  }

  // Seconds from start to the worker's end; negative when the task did not complete. `phases`
  // gets the seconds from start to the first sight of downloading, verifying and installing
  // (sampled every millisecond, so a phase shorter than that may read as the next one's start).
  double run(const installer::StoragePaths& paths, const installer::StartRequest& request, double (&phases)[3]) {
    const auto start = Clock::now();
    auto task = engine.start(paths, request);
    if (!task) {
      std::fprintf(stderr, "start refused: %s\n", std::string(task.error().text()).c_str());
      return -1;
    }
    std::fill(std::begin(phases), std::end(phases), -1.0);
    std::unique_lock lock(mutex);
    const auto over = [&] { return std::find(ended.begin(), ended.end(), task->id) != ended.end(); };
    while (!changed.wait_for(lock, std::chrono::milliseconds(1), over)) {
      for (const auto& t : engine.tasks()) {
        if (t.id != task->id) continue;
        const int at = t.status == installer::TaskStatus::downloading ? 0
                       : t.status == installer::TaskStatus::verifying ? 1
                       : t.status == installer::TaskStatus::installing ? 2
                                                                        : -1;
        if (at >= 0 && phases[at] < 0) phases[at] = seconds_since(start);
      }
    }
    const double took = seconds_since(start);
    lock.unlock();
    for (const auto& t : engine.tasks()) {
      if (t.id == task->id && t.status != installer::TaskStatus::completed) {
        std::fprintf(stderr, "task ended %s %s\n", std::string(installer::status_text(t.status)).c_str(),
                     t.error ? std::string(t.error->text()).c_str() : "");
        return -1;
      }
    }
    return took;
  }
};

}  // namespace

int main() {
  const auto files = make_files();
  auto package = test::make_bundle_package(files, "1.0.0");
  const std::string served(package.bytes.begin(), package.bytes.end());
  package.bytes = {};
  test::TlsServer server([&](const test::Request& r) { return test::serve_package(r, served); });
  const std::string url = server.url("/brivel.orvanepkg");

  test::TempDir dir;
  const fs::path roots = dir.path() / "roots";
  platform::set_test_root_for_test(roots);
  installer::DownloadOptions options;
  options.extra_ca_file = test::test_ca_file();
  installer::set_default_download_options_for_test(options);
  const auto paths = installer::storage_paths(dir.path() / "app");
  const fs::path bundle = roots / std::string(platform::root_under_test_root(platform::Root::program_files_common)) /
                          "VST3" / "Brivel.vst3";
  const fs::path tools_dir = dir.path() / "tools";

  Harness ours;
  const installer::StartRequest request{"brivel", "Brivel", "1.0.0", url, ours.signer.sign(package.manifest)};

  std::vector<std::string> digest_args{"openssl", "dgst", "-sha256"};
  for (const auto& [rel, content] : files) digest_args.push_back((tools_dir / "Brivel.vst3" / rel).string());
  const fs::path tools_package = tools_dir / "package.zip";

  std::vector<double> phase_s[3];
  const auto run_ours = [&] {
    // A fresh install each time: no package, no bundle, no record.
    fs::remove_all(paths.data_dir);
    fs::remove_all(bundle);
    ::sync();  // neither side pays for the other's write-back
    double phases[3];
    const double took = ours.run(paths, request, phases);
    for (int i = 0; i < 3; ++i) phase_s[i].push_back(phases[i]);
    return took;
  };
  const auto run_tools = [&] {
    fs::remove_all(tools_dir);
    fs::create_directories(tools_dir);
    ::sync();
    const auto start = Clock::now();
    const bool ok =
        run_quiet({"curl", "--http1.1", "-s", "-o", tools_package.string(), "--cacert", test::test_ca_file().string(), url}) &&
        run_quiet({"openssl", "dgst", "-sha256", tools_package.string()}) &&
        run_quiet({"bsdtar", "-xf", tools_package.string(), "-C", tools_dir.string()}) && run_quiet(digest_args);
    return ok ? seconds_since(start) : -1.0;
  };
  std::vector<double> task_s, tools_s, ratio;
  for (int pair = 0; pair < kPairs; ++pair) {
    double a = 0;
    double b = 0;
    if (pair % 2 == 0) {
      a = run_ours();
      b = run_tools();
    } else {
      b = run_tools();
      a = run_ours();
    }
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    task_s.push_back(a);
    tools_s.push_back(b);
    ratio.push_back(a / b);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());

  std::printf("task_package_bytes: %zu\n", served.size());
  std::printf("task_files: %zu\n", files.size());
  std::printf("task_pairs: %d\n", kPairs);
  std::printf("task_s: %.3f\n", median(task_s));
  // Where our time goes: up to the download's end, the hash catching up and the archive check
  // (verifying), and the install with its flush, swap, verification and record.
  const double download_end = median(phase_s[1]), install_start = median(phase_s[2]);
  std::printf("task_download_s: %.3f\n", download_end);
  std::printf("task_verifying_s: %.3f\n", install_start - download_end);
  std::printf("task_installing_s: %.3f\n", median(task_s) - install_start);
  std::printf("tools_s: %.3f\n", median(tools_s));
  std::printf("task_ratio: %.2f\n", median(ratio));
  std::printf("task_ratio_spread: %.2f-%.2f\n", *lo, *hi);
  installer::set_default_download_options_for_test(std::nullopt);
  platform::set_test_root_for_test(std::nullopt);
  return 0;
}
