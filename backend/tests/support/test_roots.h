#pragma once
// Temporary folders for tests, every platform root redirected into one, and a scope that runs
// without root's rights.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::test {

// A fresh folder (mode 0755) under the system's temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every platform root (program files, common program files, registry, drives) below a fresh
// temporary folder while alive.
class TestRoots {
 public:
  TestRoots();
  TestRoots(const TestRoots&) = delete;
  TestRoots& operator=(const TestRoots&) = delete;
  ~TestRoots();
  const std::filesystem::path& root() const { return dir_.path(); }
  // <common program files>/VST3
  std::filesystem::path vst3_dir() const;
  // A setting of the test setup program (support/setup_fixture.h) for its runs below this root,
  // which the engine starts with a clean environment: kept in the root's settings file. An
  // empty value removes it.
  void set_fixture_env(const std::string& name, const std::string& value) const;

 private:
  TempDir dir_;
};

// Runs as the user "nobody" (effective ids) while alive, when the test runs as root; otherwise does nothing.
class AsNobody {
 public:
  AsNobody();
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
  ~AsNobody();
  // Whether a folder's mode bits keep this process out while the scope lives (not on Windows,
  // whose folders are guarded by access lists instead).
  static bool drops_rights();

 private:
  bool switched_ = false;
};

// Whether names that differ only in case are two names in `folder` (not on Windows).
bool tells_case_apart(const std::filesystem::path& folder);

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
std::string sha256_hex(std::string_view data);

}  // namespace orvane::test
