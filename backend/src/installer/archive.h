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
#include <unordered_map>
#include <vector>

#include "installer/error.h"
#include "installer/place.h"
#include "installer/progress.h"
#include "installer/signed_manifest.h"
#include "platform/fs.h"

namespace orvane::installer {

inline constexpr std::uint64_t kMaxPackageBytes = 268'435'456;

// A package read into memory, with the SHA-256 of exactly these bytes.
class PackageBytes {
 public:
  PackageBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size, std::string sha256) noexcept
      : data_(std::move(data)), size_(size), sha256_(std::move(sha256)) {}

  std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
  // 64 lower-case hex digits.
  const std::string& sha256() const noexcept { return sha256_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
  std::string sha256_;
};

// The whole package file, hashed from memory piece by piece as the pieces land, so the hash
// overlaps the reading. too_large for an expected size of 0 or above the limit; size_mismatch for
// a link, a folder or a file of another size; storage_error otherwise.
// A set `cancel` stops the read with cancelled.
Result<PackageBytes> read_package(const std::filesystem::path& path, std::uint64_t expected_size,
                                  const std::atomic<bool>* cancel = nullptr);
// The same for the entry `name` of a folder held open, so no link on the way is followed.
Result<PackageBytes> read_package(const platform::Folder& folder, std::string_view name, std::uint64_t expected_size);

// Unpacks `package` into `staging` (existing and empty). Success, storage_error, or
// archive_rejected with the broken rule's message as detail. On success every file and folder
// it wrote is flushed to disk. On failure whatever was written stays; the caller removes the
// staging folder. Reports files done x 0.9 / n.
Status extract_package(std::span<const std::uint8_t> package, const Manifest& manifest,
                       const std::filesystem::path& staging, const InstallProgress& progress);
// The same into a staging folder held open: every folder and file is made relative to it. On
// success `written` (when given) gets the stored entries' files with their bytes in `package`.
Status extract_package(std::span<const std::uint8_t> package, const Manifest& manifest,
                       const platform::Folder& staging, const InstallProgress& progress,
                       WrittenContents* written = nullptr);

// ASCII-folded manifest path -> its entry (pointers into `files`, which must outlive the index).
using FoldedPathIndex = std::unordered_map<std::string, const FileEntry*>;
FoldedPathIndex folded_path_index(std::span<const FileEntry> files);

}  // namespace orvane::installer
