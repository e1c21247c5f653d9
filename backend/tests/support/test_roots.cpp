/*
 * Makes throwaway folders for tests, points the platform roots into one of them and offers small
 * file and hash helpers. A TestRoots owns a TempDir, registers its path as the process-wide test
 * root and keeps settings for the test setup program in a file there. That root is shared by the
 * whole process, so two TestRoots alive at once would overwrite each other's.
 */
#include "support/test_roots.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "installer/common.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "support/setup_fixture.h"

namespace orvane::test {

TempDir::TempDir() {
  const auto base = std::filesystem::temp_directory_path();
  // A name that cannot be created is given up for a new random one, up to 100 times; failing
  // random bytes end the search at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint8_t bytes[6];
    if (!platform::fill_random(bytes)) break;
    auto candidate = base / ("orvane-test-" + installer::to_hex(bytes));
    if (platform::create_folder(candidate)) {
      path_ = std::move(candidate);
      std::filesystem::permissions(path_, std::filesystem::perms(0755));
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  // Errors go into ec because a destructor must not throw.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

// The settings file marks the test root for the test setup program, which would otherwise take
// the system's own folders for its roots.
TestRoots::TestRoots() {
  platform::set_test_root_for_test(dir_.path());
  write_file(dir_.path() / kFixtureEnvFile, "");
}

// Rewrites the whole file: other lines are kept in order, and the new value goes last.
void TestRoots::set_fixture_env(const std::string& name, const std::string& value) const {
  const auto file = dir_.path() / kFixtureEnvFile;
  std::string kept;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) {
    // The "=" is part of the match, so setting "A" leaves "AB=1" alone.
    if (!line.starts_with(name + "=")) kept += line + "\n";
  }
  if (!value.empty()) kept += name + "=" + value + "\n";
  write_file(file, kept);
}

// Runs before dir_ is destroyed, so the root is reset while its folder still exists.
TestRoots::~TestRoots() { platform::set_test_root_for_test(std::nullopt); }

std::filesystem::path TestRoots::vst3_dir() const {
  return dir_.path() / std::string(platform::root_under_test_root(platform::Root::program_files_common)) / "VST3";
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, with no error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_hex(std::string_view data) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return installer::to_hex(digest);
}

bool tells_case_apart(const std::filesystem::path& folder) {
  const auto probe = folder / "case-probe";
  write_file(probe, "");
  const bool apart = !std::filesystem::exists(folder / "CASE-PROBE");
  std::filesystem::remove(probe);
  return apart;
}

}  // namespace orvane::test
