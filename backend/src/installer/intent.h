#pragma once
// What an installation is about to place, written down in the data folder before it places a
// bundle. A run cut off between placing the bundle and recording it leaves this behind, and the
// next run finishes or undoes the work from it (placement_recovery).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/error.h"
#include "installer/signed_manifest.h"

namespace orvane::installer {

struct PlacementIntent {
  std::string product;           // an id of the product table
  std::string version;           // the manifest's version
  std::string bundle;            // the bundle folder's path as text (lossy)
  std::vector<FileEntry> files;  // the manifest's files, paths with the bundle's root in front
};

inline constexpr std::string_view kIntentFileName = "placement.json";
// Far above what a manifest's file list can come to.
inline constexpr std::size_t kMaxIntentBytes = 1'048'576;

PlacementIntent placement_intent(const Manifest& manifest, const std::filesystem::path& bundle);

// Written through a temporary sibling, flushed, renamed over the old record and the folder
// flushed; readable by its owner only. storage_error on any failure (nothing torn is left).
Status write_intent(const std::filesystem::path& data_dir, const PlacementIntent& intent);
// The record, or nothing: missing, unreadable, over the size limit, torn or not of the written
// form with every value valid (a known product, a version, the manifest's file rules).
std::optional<PlacementIntent> read_intent(const std::filesystem::path& data_dir);
std::optional<PlacementIntent> read_intent_text(std::string_view text);
std::string serialize_intent(const PlacementIntent& intent);
// Failures are ignored: a record left behind is settled again, to the same end.
void remove_intent(const std::filesystem::path& data_dir);

}  // namespace orvane::installer
