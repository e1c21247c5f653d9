#include "platform/folders.h"
#include "platform/system_folder.h"


#include "platform/windows/known_folder.h"

namespace orvane::platform {

// The registry root and the drives root name no folder here: the registry is the system's own,
// and a Windows path text is a path already (unless a test moves the drives).
std::optional<std::filesystem::path> system_folder(Root root) {
  switch (root) {
    case Root::program_files_common: return win::known_folder(FOLDERID_ProgramFilesCommon);
    case Root::program_files: return win::known_folder(FOLDERID_ProgramFiles);
    case Root::registry:
    case Root::drives: return std::nullopt;
  }
  return std::nullopt;
}

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when a step of `rest` (split on both separators) is "..".
bool climbs(std::string_view rest) {
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = pos;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    if (rest.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

// <drives>\<letter>\... or <drives>\unc\<server>\<share>\... for a checked absolute text.
std::optional<std::filesystem::path> below_drives(const std::filesystem::path& drives, std::string_view text) {
  std::filesystem::path out = drives;
  std::string_view rest;
  if (is_separator(text[0])) {
    const auto tail = text.substr(2);
    const auto server_end = tail.find_first_of("\\/");
    const auto after = tail.substr(server_end + 1);
    const auto share_end = std::min(after.find_first_of("\\/"), after.size());
    out = out / "unc" / std::string(tail.substr(0, server_end)) / std::string(after.substr(0, share_end));
    rest = after.substr(share_end);
  } else {
    out /= std::string(1, static_cast<char>(text[0] | 0x20));
    rest = text.substr(3);
  }
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = pos;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const auto part = rest.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      const auto units = win::wide(part);
      if (!units) return std::nullopt;
      out /= *units;
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> path_from_windows_text(std::string_view text) {
  std::string_view rest;
  if (text.size() >= 3 && is_separator(text[0]) && is_separator(text[1])) {
    // \\server\share\...
    const auto tail = text.substr(2);
    const auto server_end = tail.find_first_of("\\/");
    if (server_end == std::string_view::npos || server_end == 0) return std::nullopt;
    const auto server = tail.substr(0, server_end);
    const auto after = tail.substr(server_end + 1);
    const auto share = after.substr(0, std::min(after.find_first_of("\\/"), after.size()));
    if (share.empty() || server == "." || server == ".." || share == "." || share == "..") return std::nullopt;
    rest = after.substr(share.size());
  } else if (text.size() >= 3 && is_letter(text[0]) && text[1] == ':' && is_separator(text[2])) {
    rest = text.substr(3);
  } else {
    return std::nullopt;
  }
  if (climbs(rest)) return std::nullopt;
  // Tests move the drives below their test root, as every other root.
  if (const auto drives = root_folder(Root::drives)) return below_drives(*drives, text);
  const auto units = win::wide(text);
  if (!units) return std::nullopt;
  return std::filesystem::path(*units);
}

}  // namespace orvane::platform
