// Installs a 256 MiB package of 2,000 incompressible files and one of 2,000 compressible text
// files (about 550 MiB unpacked) in process, as the task worker does (read, extract, swap, strict
// verification, record), and compares with the plain work done by command-line tools:
// "bsdtar -xf" of the same archive, then one "openssl dgst -sha256" over every extracted file.
//
//   bench_install [work folder]
//
// Each install runs in a fresh child process (this program re-executed), so its peak resident
// memory is its own.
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
  auto bytes = installer::read_package(package_file, manifest->package.size);
  if (!bytes) return 4;
  const double read_s = seconds_since(start);
  const bool replace = installer::load_installed(paths.data_dir).contains("brivel");
  auto extracted_at = start;
  const auto done = installer::install_package(*bytes, *manifest, replace, [&](float f) {
    if (f <= 0.9f) extracted_at = Clock::now();
  });
  if (!done) {
    std::fprintf(stderr, "install_package: %s %.*s\n", std::string(done.error().text()).c_str(),
                 static_cast<int>(done.error().detail().size()), done.error().detail().data());
    return 5;
  }
  const auto installed_at = Clock::now();
  if (!installer::verify_folder(*bundle, *manifest, false)) return 6;
  const auto verified_at = Clock::now();
  if (!installer::record_install(paths.data_dir, "brivel", {manifest->version, installer::unix_now()})) return 7;
  const double total = seconds_since(start);
  using std::chrono::duration;
  std::printf("install_s %.3f\n", total);
  std::printf("read_s %.3f\n", read_s);
  std::printf("extract_s %.3f\n", duration<double>(extracted_at - start).count() - read_s);
  std::printf("swap_s %.3f\n", duration<double>(installed_at - extracted_at).count());
  std::printf("verify_s %.3f\n", duration<double>(verified_at - installed_at).count());
  std::printf("record_s %.3f\n", duration<double>(Clock::now() - verified_at).count());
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

// Text of nine symbols: deflate packs it a little better than 2:1.
std::string compressible(std::size_t size, std::uint64_t seed) {
  static constexpr char kAlphabet[] = "etaoinsh\n";
  std::string out(size, '\0');
  Xorshift x{seed * 0x9E3779B97F4A7C15ull + 7};
  for (std::size_t i = 0; i < size;) {
    std::uint64_t v = x.next();
    for (int k = 0; k < 8 && i < size; ++k, ++i, v >>= 8) out[i] = kAlphabet[(v & 0xff) % 9];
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

Built build_package(const fs::path& dir, bool text) {
  // Incompressible files are stored, as archivers do when deflate gains nothing.
  const std::size_t file_size = text ? 288'358 : 134'000;
  std::vector<std::string> contents(kFiles);
  std::vector<std::string> deflated(text ? kFiles : 0);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = static_cast<int>(t); i < kFiles; i += kThreads) {
        contents[i] = text ? compressible(file_size, i + 1) : incompressible(file_size, i + 1);
        if (text) deflated[i] = test::deflate_raw(contents[i]);
      }
    });
  }
  for (auto& w : workers) w.join();

  test::BundleFiles files;
  std::vector<test::ZipEntry> entries(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    entries[i].name = "Brivel.vst3/" + file_name(i);
    entries[i].method = text ? test::kZipDeflate : test::kZipStored;
    if (text) entries[i].compressed = std::move(deflated[i]);
    entries[i].data = contents[i];
    files[file_name(i)] = std::move(contents[i]);
  }
  test::BundlePackage package{test::bundle_manifest(files, "1.0.0"), test::make_zip(entries)};
  test::seal_package(package);
  Built built;
  built.package_file = dir / (text ? "text.orvanepkg" : "random.orvanepkg");
  built.manifest_file = dir / (text ? "text.manifest.json" : "random.manifest.json");
  built.package_bytes = package.bytes.size();
  for (const auto& entry : package.manifest.files) built.unpacked_bytes += entry.size;
  write_bytes(built.package_file, package.bytes.data(), package.bytes.size());
  const auto json = test::manifest_json(package.manifest);
  write_bytes(built.manifest_file, json.data(), json.size());
  return built;
}

struct Measured {
  double install_s = 0;
  double baseline_s = 0;
  double ratio = 0;
  double rss_mib = 0;
};

Measured measure(const fs::path& work, const char* label, const Built& built, const std::string& self) {
  Measured m;
  const auto root = work / (std::string(label) + "-root");
  fs::create_directories(root);
  // Both sides start with nothing waiting to be written back, so neither pays for the other.
  ::sync();
  const auto child = run({self, "--child-install", root.string(), built.package_file.string(),
                          built.manifest_file.string()},
                         true);
  if (child.status != 0) {
    std::fprintf(stderr, "%s: install failed (status %d)\n", label, child.status);
    std::exit(1);
  }
  m.install_s = figure(child.out, "install_s").value_or(0);
  m.rss_mib = static_cast<double>(child.max_rss_kib) / 1024.0;
  for (const char* phase : {"read_s", "extract_s", "swap_s", "verify_s", "record_s"}) {
    std::printf("%s_%s: %.3f\n", label, phase, figure(child.out, phase).value_or(-1));
  }

  const auto out = work / (std::string(label) + "-bsdtar");
  fs::create_directories(out);
  ::sync();
  const auto tar_start = Clock::now();
  if (run({"bsdtar", "-xf", built.package_file.string(), "-C", out.string()}, false).status != 0) {
    std::fprintf(stderr, "%s: bsdtar failed\n", label);
    std::exit(1);
  }
  const double tar_s = seconds_since(tar_start);
  std::vector<std::string> dgst{"openssl", "dgst", "-sha256"};
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) dgst.push_back(fs::relative(e.path(), out).string());
  }
  const auto dgst_start = Clock::now();
  if (run(dgst, false, out).status != 0) {
    std::fprintf(stderr, "%s: openssl dgst failed\n", label);
    std::exit(1);
  }
  const double dgst_s = seconds_since(dgst_start);
  m.baseline_s = tar_s + dgst_s;
  m.ratio = m.install_s / m.baseline_s;
  std::printf("%s_package_mib: %.1f\n", label, static_cast<double>(built.package_bytes) / 1048576.0);
  std::printf("%s_unpacked_mib: %.1f\n", label, static_cast<double>(built.unpacked_bytes) / 1048576.0);
  std::printf("%s_install_s: %.3f\n", label, m.install_s);
  std::printf("%s_bsdtar_s: %.3f\n", label, tar_s);
  std::printf("%s_dgst_s: %.3f\n", label, dgst_s);
  std::printf("%s_baseline_s: %.3f\n", label, m.baseline_s);
  std::printf("%s_ratio: %.2f\n", label, m.ratio);
  std::printf("%s_peak_rss_mib: %.1f\n", label, m.rss_mib);
  std::fflush(stdout);
  fs::remove_all(root);
  fs::remove_all(out);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child-install") return child_install(argv[2], argv[3], argv[4]);

  std::optional<test::TempDir> temp;
  fs::path work;
  if (argc > 1) {
    work = argv[1];
    fs::create_directories(work);
  } else {
    temp.emplace();
    work = temp->path();
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  struct Kind {
    const char* label;
    bool text;
  };
  Measured worst;
  double peak_rss = 0;
  double package_mib = 0;
  for (const Kind kind : {Kind{"incompressible", false}, Kind{"text", true}}) {
    const Built built = build_package(work, kind.text);
    const Measured m = measure(work, kind.label, built, self);
    if (m.ratio > worst.ratio) worst = m;
    peak_rss = std::max(peak_rss, m.rss_mib);
    package_mib = std::max(package_mib, static_cast<double>(built.package_bytes) / 1048576.0);
    fs::remove(built.package_file);
    fs::remove(built.manifest_file);
  }
  std::printf("install_s: %.3f\n", worst.install_s);
  std::printf("baseline_s: %.3f\n", worst.baseline_s);
  std::printf("ratio: %.2f\n", worst.ratio);
  std::printf("peak_rss_mib: %.1f\n", peak_rss);
  std::printf("package_mib: %.1f\n", package_mib);
  return 0;
}
