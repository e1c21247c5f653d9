/*
 * Builds the names of temporary siblings and deletes leftovers that fit the same pattern, so
 * temporary_name and is_temporary_of must change together.
 */
#include "installer/temp_files.h"

#include "installer/common.h"
#include "platform/fs.h"

namespace orvane::installer {

namespace {

constexpr std::string_view kSuffix = ".tmp";

bool is_temporary_of(std::string_view entry, std::string_view name) {
  // Checking the exact length first keeps the index and substr below in range; for "a.json" it is
  // 6 + 1 + 16 + 4 = 27.
  if (entry.size() != name.size() + 1 + 16 + kSuffix.size()) return false;
  if (!entry.starts_with(name) || entry[name.size()] != '.' || !entry.ends_with(kSuffix)) return false;
  return is_random_hex(entry.substr(name.size() + 1, 16));
}

}  // namespace

std::string temporary_name(std::string_view name, std::string_view hex) {
  std::string out(name);
  out += '.';
  out += hex;
  out += kSuffix;
  return out;
}

void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view name) {
  const auto entries = platform::list_folder(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.text || !is_temporary_of(*entry.text, name)) continue;
    // Files only: a folder or a link of that name is nothing this engine wrote.
    const auto path = folder / entry.name;
    const auto meta = platform::metadata_no_follow(path);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, so the loop goes on.
    if (meta && meta->type == platform::EntryType::file) std::filesystem::remove(path, ec);
  }
}

}  // namespace orvane::installer
