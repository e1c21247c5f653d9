// The in-process install (read, hash, extract, swap, strict verification, record, as the task
// worker does it) against the plain work of command-line tools on the same archive: "bsdtar -xf",
// then one "openssl dgst -sha256" over every extracted file; and, for durable_ratio, the same tools
// followed by "sync" of every file they wrote, since the install flushes every file and the tools
// do not. Packages of 2,000 files: incompressible at 64 MiB (small_ratio) and 256 MiB (ratio), and
// text (about 550 MiB unpacked from 250 MiB). A third side is the least the machine needs for the
// same work (bench_install_limit, install_limit.cpp: the package hashed with OpenSSL, then the
// same files written durably from memory, checking nothing); limit_ratio is ours over it.
//
//   bench_install [scaling] [work folder]
//
// Each figure is the median over interleaved pairs (the order within a pair alternates; the limit
// side runs in the same round) of the pair's ratio, with its spread (lowest-highest). Every side starts with nothing left to write
// back. Each install runs in a fresh child process (this program re-executed), so its peak
// resident memory is its own. "scaling" installs 64, 128 and 256 MiB of incompressible files and
// a package that unpacks to 1 GiB, and prints the time and throughput of each.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/archive.h"
#include "installer/catalog.h"
#include "installer/installed.h"
#include "installer/package_install.h"
#include "installer/place.h"
#include "platform/folders.h"
#include "support/bundle_package.h"
#include "support/manifest_signer.h"
#include "support/test_roots.h"
#include "support/zip_writer.h"

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 2000;
constexpr unsigned kThreads = 6;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// ---- the install, in a child process -------------------------------------------------------

int child_install(const fs::path& root, const fs::path& package_file, const fs::path& manifest_file) {
  platform::set_test_root_for_test(root);
  const auto manifest = installer::Manifest::deserialize(read_text(manifest_file));
  if (!manifest) return 3;
  const auto paths = installer::storage_paths(root / "appdata");
  const auto bundle = installer::bundle_dir(*installer::find_product("brivel"));
  if (!bundle) return 3;

  const auto start = Clock::now();
  // As the task worker reads a package found complete: the archive is checked while it is hashed.
  auto bytes = installer::read_package(package_file, manifest->package.size, nullptr, &*manifest);
  if (!bytes) return 4;
  const double read_s = seconds_since(start);
  const bool replace = installer::load_installed(paths.data_dir).contains("brivel");
  auto extracted_at = start;
  installer::WrittenContents written;
  const auto done = installer::install_package(*bytes, *manifest, replace, [&](float f) {
    if (f <= 0.9f) extracted_at = Clock::now();
  }, &written);
  if (!done) {
    std::fprintf(stderr, "install_package: %s %.*s\n", std::string(done.error().text()).c_str(),
                 static_cast<int>(done.error().detail().size()), done.error().detail().data());
    return 5;
  }
  const auto installed_at = Clock::now();
  if (!installer::verify_folder(*bundle, *manifest, false, &written)) return 6;
  const auto verified_at = Clock::now();
  if (!installer::record_install(paths.data_dir, "brivel", {manifest->version, installer::unix_now()})) return 7;
  const double total = seconds_since(start);
  using std::chrono::duration;
  std::printf("install_s %.3f\n", total);
  std::printf("read_hash_s %.3f\n", read_s);
  std::printf("extract_s %.3f\n", duration<double>(extracted_at - start).count() - read_s);
  std::printf("swap_s %.3f\n", duration<double>(installed_at - extracted_at).count());
  std::printf("verify_s %.3f\n", duration<double>(verified_at - installed_at).count());
  std::printf("record_s %.3f\n", duration<double>(Clock::now() - verified_at).count());
  // This process's own peak since it started: rusage of a forked child would also count the pages
  // it shared with the parent before exec.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) std::printf("peak_rss_kib %s\n", line.substr(6).c_str());
  }
  return 0;
}

// ---- the parent ----------------------------------------------------------------------------

struct ChildRun {
  int status = -1;
  std::string out;
  long max_rss_kib = 0;
};

// Runs argv with stdout captured (or discarded) and waits for it.
ChildRun run(const std::vector<std::string>& args, bool capture, const fs::path& cwd = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (capture) {
      ::dup2(pipe_fds[1], 1);
    } else {
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 1);
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ChildRun result;
  char buf[4096];
  for (;;) {
    const auto n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

std::optional<double> figure(const std::string& out, const std::string& key) {
  std::istringstream in(out);
  std::string k;
  double v = 0;
  while (in >> k >> v) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Fast deterministic bytes (xorshift), one stream per file.
struct Xorshift {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

std::string incompressible(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  Xorshift x{seed * 0x9E3779B97F4A7C15ull + 1};
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = x.next();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return out;
}

// Text of `symbols` letters: nine pack a little better than 2:1, three about 5:1.
std::string compressible(std::size_t size, std::uint64_t seed, int symbols) {
  static constexpr char kAlphabet[] = "\netaoinsh";
  std::string out(size, '\0');
  Xorshift x{seed * 0x9E3779B97F4A7C15ull + 7};
  for (std::size_t i = 0; i < size;) {
    std::uint64_t v = x.next();
    for (int k = 0; k < 8 && i < size; ++k, ++i, v >>= 8) out[i] = kAlphabet[(v & 0xff) % symbols];
  }
  return out;
}

struct Built {
  fs::path package_file;
  fs::path manifest_file;
  std::uint64_t package_bytes = 0;
  std::uint64_t unpacked_bytes = 0;
};

std::string file_name(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "Contents/Resources/d%02d/file-%04d.dat", i % 40, i);
  return name;
}

struct Kind {
  const char* label;
  std::size_t file_size;  // each of the 2,000 files
  int symbols;            // 0: incompressible and stored, else deflated text of that many letters
  int pairs;
};

Built build_package(const fs::path& dir, const Kind& kind) {
  const bool text = kind.symbols > 0;
  std::vector<std::string> contents(kFiles);
  std::vector<std::string> deflated(text ? kFiles : 0);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = static_cast<int>(t); i < kFiles; i += kThreads) {
        contents[i] = text ? compressible(kind.file_size, i + 1, kind.symbols) : incompressible(kind.file_size, i + 1);
        if (text) deflated[i] = test::deflate_raw(contents[i]);
      }
    });
  }
  for (auto& w : workers) w.join();

  test::BundleFiles files;
  std::vector<test::ZipEntry> entries(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    entries[i].name = "Brivel.vst3/" + file_name(i);
    // Incompressible files are stored, as archivers do when deflate gains nothing.
    entries[i].method = text ? test::kZipDeflate : test::kZipStored;
    if (text) entries[i].compressed = std::move(deflated[i]);
    entries[i].data = contents[i];
    files[file_name(i)] = std::move(contents[i]);
  }
  test::BundlePackage package{test::bundle_manifest(files, "1.0.0"), test::make_zip(entries)};
  files.clear();
  test::seal_package(package);
  Built built;
  built.package_file = dir / (std::string(kind.label) + ".orvanepkg");
  built.manifest_file = dir / (std::string(kind.label) + ".manifest.json");
  built.package_bytes = package.bytes.size();
  for (const auto& entry : package.manifest.files) built.unpacked_bytes += entry.size;
  write_bytes(built.package_file, package.bytes.data(), package.bytes.size());
  const auto json = test::manifest_json(package.manifest);
  write_bytes(built.manifest_file, json.data(), json.size());
  return built;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string spread(std::vector<double> v) {
  if (v.empty()) return "-";
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  char out[64];
  std::snprintf(out, sizeof out, "%.2f-%.2f", *lo, *hi);
  return out;
}

const char* const kPhases[] = {"read_hash_s", "extract_s", "swap_s", "verify_s", "record_s"};

struct Series {
  std::vector<double> install_s, tools_s, durable_s, limit_s, ratio, durable_ratio, limit_ratio;
  std::vector<std::vector<double>> phases = std::vector<std::vector<double>>(std::size(kPhases));
  double peak_rss_mib = 0;
};

// One install in its own process; the seconds it took (its phases into `series`).
double run_ours(const fs::path& work, const Built& built, const std::string& self, Series& series) {
  const auto root = work / "ours-root";
  fs::remove_all(root);
  fs::create_directories(root);
  ::sync();  // nothing of the other side left to write back
  const auto child = run({self, "--child-install", root.string(), built.package_file.string(),
                          built.manifest_file.string()},
                         true);
  if (child.status != 0) {
    std::fprintf(stderr, "install failed (status %d)\n", child.status);
    std::exit(1);
  }
  for (std::size_t i = 0; i < std::size(kPhases); ++i) series.phases[i].push_back(figure(child.out, kPhases[i]).value_or(0));
  series.peak_rss_mib = std::max(series.peak_rss_mib, figure(child.out, "peak_rss_kib").value_or(0) / 1024.0);
  fs::remove_all(root);
  return figure(child.out, "install_s").value_or(0);
}

// The tools' plain work, then the flush of every file they wrote: both times.
std::pair<double, double> run_tools(const fs::path& work, const Built& built) {
  const auto out = work / "tools-out";
  fs::remove_all(out);
  fs::create_directories(out);
  ::sync();
  const auto start = Clock::now();
  if (run({"bsdtar", "-xf", built.package_file.string(), "-C", out.string()}, false).status != 0) {
    std::fprintf(stderr, "bsdtar failed\n");
    std::exit(1);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), out).string());
  }
  std::vector<std::string> dgst{"openssl", "dgst", "-sha256"};
  dgst.insert(dgst.end(), names.begin(), names.end());
  if (run(dgst, false, out).status != 0) {
    std::fprintf(stderr, "openssl dgst failed\n");
    std::exit(1);
  }
  const double plain = seconds_since(start);
  std::vector<std::string> sync{"sync", "--"};
  sync.insert(sync.end(), names.begin(), names.end());
  if (run(sync, false, out).status != 0) {
    std::fprintf(stderr, "sync failed\n");
    std::exit(1);
  }
  const double durable = seconds_since(start);
  fs::remove_all(out);
  return {plain, durable};
}

// The bare floor: hash, then write the same files durably; its seconds.
double run_limit(const fs::path& work, const Built& built, const std::string& self) {
  const auto out = work / "limit-out";
  fs::remove_all(out);
  ::sync();
  const auto limit = (fs::path(self).parent_path() / "bench_install_limit").string();
  const auto child = run({limit, built.package_file.string(), out.string()}, true);
  if (child.status != 0) {
    std::fprintf(stderr, "bench_install_limit failed (status %d)\n", child.status);
    std::exit(1);
  }
  fs::remove_all(out);
  return figure(child.out, "limit_s").value_or(0);
}

Series measure(const fs::path& work, const Kind& kind, const Built& built, const std::string& self) {
  Series series;
  // ORVANE_BENCH_PAIRS shortens a run while tuning; the figures named in the issues use the defaults.
  const char* override_pairs = std::getenv("ORVANE_BENCH_PAIRS");
  const int pairs = override_pairs != nullptr ? std::max(1, std::atoi(override_pairs)) : kind.pairs;
  for (int pair = 0; pair < pairs; ++pair) {
    double ours = 0;
    double limit = 0;
    std::pair<double, double> tools;
    if (pair % 2 == 0) {
      ours = run_ours(work, built, self, series);
      tools = run_tools(work, built);
      limit = run_limit(work, built, self);
    } else {
      limit = run_limit(work, built, self);
      tools = run_tools(work, built);
      ours = run_ours(work, built, self, series);
    }
    series.limit_s.push_back(limit);
    series.limit_ratio.push_back(ours / limit);
    series.install_s.push_back(ours);
    series.tools_s.push_back(tools.first);
    series.durable_s.push_back(tools.second);
    series.ratio.push_back(ours / tools.first);
    series.durable_ratio.push_back(ours / tools.second);
  }
  const std::string l = kind.label;
  std::printf("%s_package_mib: %.1f\n", l.c_str(), static_cast<double>(built.package_bytes) / 1048576.0);
  std::printf("%s_unpacked_mib: %.1f\n", l.c_str(), static_cast<double>(built.unpacked_bytes) / 1048576.0);
  std::printf("%s_pairs: %d\n", l.c_str(), pairs);
  for (std::size_t i = 0; i < std::size(kPhases); ++i) {
    std::printf("%s_%s: %.3f\n", l.c_str(), kPhases[i], median(series.phases[i]));
  }
  std::printf("%s_install_s: %.3f\n", l.c_str(), median(series.install_s));
  std::printf("%s_tools_s: %.3f\n", l.c_str(), median(series.tools_s));
  std::printf("%s_tools_durable_s: %.3f\n", l.c_str(), median(series.durable_s));
  std::printf("%s_ratio: %.2f\n", l.c_str(), median(series.ratio));
  std::printf("%s_ratio_spread: %s\n", l.c_str(), spread(series.ratio).c_str());
  std::printf("%s_durable_ratio: %.2f\n", l.c_str(), median(series.durable_ratio));
  std::printf("%s_durable_ratio_spread: %s\n", l.c_str(), spread(series.durable_ratio).c_str());
  std::printf("%s_limit_s: %.3f\n", l.c_str(), median(series.limit_s));
  std::printf("%s_limit_ratio: %.2f\n", l.c_str(), median(series.limit_ratio));
  std::printf("%s_limit_ratio_spread: %s\n", l.c_str(), spread(series.limit_ratio).c_str());
  std::printf("%s_unpacked_mib_per_s: %.0f\n", l.c_str(),
              static_cast<double>(built.unpacked_bytes) / 1048576.0 / median(series.install_s));
  std::printf("%s_peak_rss_mib: %.1f\n", l.c_str(), series.peak_rss_mib);
  std::fflush(stdout);
  return series;
}

std::string load_text() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child-install") return child_install(argv[2], argv[3], argv[4]);

  int arg = 1;
  const bool scaling = argc > arg && std::string(argv[arg]) == "scaling";
  if (scaling) ++arg;
  std::optional<test::TempDir> temp;
  fs::path work;
  if (argc > arg) {
    work = argv[arg];
    fs::create_directories(work);
  } else {
    temp.emplace();
    work = temp->path();
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::printf("load_before: %s\n", load_text().c_str());
  std::printf("cpus: %u\n", std::thread::hardware_concurrency());
  if (scaling) {
    const Kind kinds[] = {
        {"scale_64mib", 33'500, 0, 5},
        {"scale_128mib", 67'000, 0, 5},
        {"scale_256mib", 134'000, 0, 5},
        {"scale_1gib_text", 536'870, 3, 5},
    };
    for (const Kind& kind : kinds) {
      const Built built = build_package(work, kind);
      (void)measure(work, kind, built, self);
      fs::remove(built.package_file);
      fs::remove(built.manifest_file);
    }
    std::printf("load_after: %s\n", load_text().c_str());
    return 0;
  }

  const Kind kinds[] = {
      {"small", 33'500, 0, 9},
      {"incompressible", 134'000, 0, 7},
      {"text", 288'358, 9, 7},
  };
  // ORVANE_BENCH_ONLY=LABEL measures one kind alone while tuning.
  if (const char* only = std::getenv("ORVANE_BENCH_ONLY")) {
    for (const Kind& kind : kinds) {
      if (kind.label != std::string(only)) continue;
      const Built built = build_package(work, kind);
      (void)measure(work, kind, built, self);
      std::printf("package: %s\nmanifest: %s\n", built.package_file.c_str(), built.manifest_file.c_str());
    }
    return 0;
  }
  std::vector<Series> results;
  double package_mib = 0;
  for (const Kind& kind : kinds) {
    const Built built = build_package(work, kind);
    results.push_back(measure(work, kind, built, self));
    package_mib = std::max(package_mib, static_cast<double>(built.package_bytes) / 1048576.0);
    fs::remove(built.package_file);
    fs::remove(built.manifest_file);
  }
  double peak_rss = 0;
  for (const auto& r : results) peak_rss = std::max(peak_rss, r.peak_rss_mib);
  const Series& main = results[1];
  std::printf("install_s: %.3f\n", median(main.install_s));
  std::printf("baseline_s: %.3f\n", median(main.tools_s));
  std::printf("durable_baseline_s: %.3f\n", median(main.durable_s));
  std::printf("ratio: %.2f\n", median(main.ratio));
  std::printf("ratio_spread: %s\n", spread(main.ratio).c_str());
  std::printf("durable_ratio: %.2f\n", median(main.durable_ratio));
  std::printf("durable_ratio_spread: %s\n", spread(main.durable_ratio).c_str());
  std::printf("small_ratio: %.2f\n", median(results[0].ratio));
  std::printf("small_ratio_spread: %s\n", spread(results[0].ratio).c_str());
  std::printf("limit_s: %.3f\n", median(main.limit_s));
  std::printf("limit_ratio: %.2f\n", median(main.limit_ratio));
  std::printf("limit_ratio_spread: %s\n", spread(main.limit_ratio).c_str());
  std::printf("small_limit_ratio: %.2f\n", median(results[0].limit_ratio));
  std::printf("small_limit_ratio_spread: %s\n", spread(results[0].limit_ratio).c_str());
  std::printf("text_ratio: %.2f\n", median(results[2].ratio));
  std::printf("text_limit_ratio: %.2f\n", median(results[2].limit_ratio));
  std::printf("peak_rss_mib: %.1f\n", peak_rss);
  std::printf("package_mib: %.1f\n", package_mib);
  std::printf("peak_over_package_mib: %.1f\n", peak_rss - package_mib);
  std::printf("load_after: %s\n", load_text().c_str());
  return 0;
}
