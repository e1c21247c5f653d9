#pragma once
// The bundle package: reading it into memory and unpacking it into a staging folder,
// accepting exactly the files the manifest lists and nothing else.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "installer/error.h"
#include "installer/place.h"
#include "installer/progress.h"
#include "installer/signed_manifest.h"
#include "platform/fs.h"

namespace orvane::installer {

inline constexpr std::uint64_t kMaxPackageBytes = 268'435'456;

// A bundle archive checked in memory against the manifest's files, ahead of any write: every
// entry rule and each file's CRC-32 and SHA-256. It runs on threads of its own from start() on,
// so it overlaps whatever the caller does meanwhile (the package hash, before anything may be
// written); extract_package then takes its outcome and only writes. It reads the package's bytes
// only and must go before they do. Destroying it stops it early.
class ArchiveCheck {
 public:
  // How many cores it takes: a quarter beside a package hash that still has most of its work,
  // all of them when little or nothing else runs (after a download, the hash only catches up).
  enum class Cores : std::uint8_t { beside_hash, all };
  // Nothing for a setup program's package, or without the threads for it.
  static std::unique_ptr<ArchiveCheck> start(std::span<const std::uint8_t> package, const Manifest& manifest,
                                             Cores cores = Cores::beside_hash);
  ~ArchiveCheck();
  ArchiveCheck(const ArchiveCheck&) = delete;
  ArchiveCheck& operator=(const ArchiveCheck&) = delete;

  // Whether it checks exactly these bytes against these files.
  bool checks(std::span<const std::uint8_t> package, const Manifest& manifest) const noexcept;

  struct State;
  // Waits for the check to end.
  State& finished();

 private:
  explicit ArchiveCheck(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

// A package read into memory, with the SHA-256 of exactly these bytes, and the check of its
// archive when one was started while it was hashed.
class PackageBytes {
 public:
  PackageBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size, std::string sha256,
               std::unique_ptr<ArchiveCheck> check = nullptr) noexcept
      : data_(std::move(data)), size_(size), sha256_(std::move(sha256)), check_(std::move(check)) {}

  std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
  // 64 lower-case hex digits.
  const std::string& sha256() const noexcept { return sha256_; }
  ArchiveCheck* check() const noexcept { return check_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
  std::string sha256_;
  std::unique_ptr<ArchiveCheck> check_;  // reads data_, so it goes first
};

// The whole package file, hashed from memory piece by piece as the pieces land, so the hash
// overlaps the reading. too_large for an expected size of 0 or above the limit; size_mismatch for
// a link, a folder or a file of another size; storage_error otherwise.
// A set `cancel` stops the read with cancelled. With `check_against`, the archive's check against
// that manifest starts as soon as every byte is in memory, while the hash still runs.
Result<PackageBytes> read_package(const std::filesystem::path& path, std::uint64_t expected_size,
                                  const std::atomic<bool>* cancel = nullptr, const Manifest* check_against = nullptr);
// The same for the entry `name` of a folder held open, so no link on the way is followed.
Result<PackageBytes> read_package(const platform::Folder& folder, std::string_view name, std::uint64_t expected_size,
                                  const Manifest* check_against = nullptr);

// Unpacks `package` into `staging` (existing and empty). Success, storage_error, or
// archive_rejected with the broken rule's message as detail. On success every file and folder
// it wrote is flushed to disk. On failure whatever was written stays; the caller removes the
// staging folder. Reports files done x 0.9 / n.
Status extract_package(std::span<const std::uint8_t> package, const Manifest& manifest,
                       const std::filesystem::path& staging, const InstallProgress& progress);
// The same into a staging folder held open: every folder and file is made relative to it. On
// success `written` (when given) gets the stored entries' files with their bytes in `package`.
// A `check` of these bytes against this manifest is used as it is; otherwise they are checked now.
Status extract_package(std::span<const std::uint8_t> package, const Manifest& manifest,
                       const platform::Folder& staging, const InstallProgress& progress,
                       WrittenContents* written = nullptr, ArchiveCheck* check = nullptr);

// ASCII-folded manifest path -> its entry (pointers into `files`, which must outlive the index).
using FoldedPathIndex = std::unordered_map<std::string, const FileEntry*>;
FoldedPathIndex folded_path_index(std::span<const FileEntry> files);

}  // namespace orvane::installer
