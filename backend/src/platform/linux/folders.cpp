#include "platform/folders.h"
#include "platform/system_folder.h"

#include <algorithm>
#include <vector>

namespace orvane::platform {

// Linux stand-ins for the Windows known folders, from the Filesystem Hierarchy Standard:
// /usr/local/lib for the common program files (so plug-ins land in /usr/local/lib/VST3),
// /opt for the program files (add-on application packages), and /var/lib/orvane-hub for the
// machine-wide state that Windows keeps in the registry and on other drives.
std::optional<std::filesystem::path> system_folder(Root root) {
  switch (root) {
    case Root::program_files_common: return "/usr/local/lib";
    case Root::program_files: return "/opt";
    case Root::registry: return "/var/lib/orvane-hub/registry";
    case Root::drives: return "/var/lib/orvane-hub/drives";
  }
  return {};
}

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Splits on both separators, drops empty and "." steps; nothing on a ".." step, which could
// leave the drive's folder.
std::optional<std::vector<std::string_view>> components(std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = pos;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const auto part = rest.substr(pos, end - pos);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.push_back(part);
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> path_from_windows_text(std::string_view text) {
  auto drives = root_folder(Root::drives);
  if (!drives) return std::nullopt;
  std::filesystem::path out;
  std::string_view rest;
  if (text.size() >= 3 && is_separator(text[0]) && is_separator(text[1])) {
    // \\server\share\...
    const auto tail = text.substr(2);
    const auto server_end = tail.find_first_of("\\/");
    if (server_end == std::string_view::npos || server_end == 0) return std::nullopt;
    const auto server = tail.substr(0, server_end);
    auto after = tail.substr(server_end + 1);
    const auto share_end = std::min(after.find_first_of("\\/"), after.size());
    const auto share = after.substr(0, share_end);
    if (share.empty() || server == "." || server == ".." || share == "." || share == "..") return std::nullopt;
    out = *drives / "unc" / std::string(server) / std::string(share);
    rest = after.substr(share_end);
  } else if (text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
             text[1] == ':' && is_separator(text[2])) {
    const char letter = static_cast<char>(text[0] | 0x20);
    out = *drives / std::string(1, letter);
    rest = text.substr(3);
  } else {
    return std::nullopt;
  }
  const auto parts = components(rest);
  if (!parts) return std::nullopt;
  for (auto part : *parts) out /= std::string(part);
  return out;
}

}  // namespace orvane::platform
