#pragma once
// The bundle package: reading it into memory and unpacking it into a staging folder,
// accepting exactly the files the manifest lists and nothing else.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "installer/error.h"
#include "installer/progress.h"
#include "installer/signed_manifest.h"

namespace orvane::installer {

inline constexpr std::uint64_t kMaxPackageBytes = 268'435'456;

// The whole package file. too_large for an expected size of 0 or above the limit;
// size_mismatch for a link, a folder or a file of another size; storage_error otherwise.
Result<std::vector<std::uint8_t>> read_package(const std::filesystem::path& path, std::uint64_t expected_size);

// Unpacks `package` into `staging` (existing and empty). Success, storage_error, or
// archive_rejected with the broken rule's message as detail. On failure whatever was
// written stays; the caller removes the staging folder. Reports files done x 0.9 / n.
Status extract_package(std::span<const std::uint8_t> package, const Manifest& manifest,
                       const std::filesystem::path& staging, const InstallProgress& progress);

// ASCII-folded manifest path -> its entry (pointers into `files`, which must outlive the index).
using FoldedPathIndex = std::unordered_map<std::string, const FileEntry*>;
FoldedPathIndex folded_path_index(std::span<const FileEntry> files);

}  // namespace orvane::installer
