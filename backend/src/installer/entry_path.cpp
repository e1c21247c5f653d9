/*
 * Checks a slash-separated relative path on its text alone. check_entry_path cuts it at each '/'
 * and passes the parts to check_component from left to right; the first breached rule ends the
 * walk and its message becomes the error's detail.
 */
#include "installer/entry_path.h"

#include <array>
#include <cstddef>

#include "installer/catalog.h"

namespace orvane::installer {

namespace {

constexpr std::size_t kMaxPathBytes = 240;
constexpr std::size_t kMaxComponentBytes = 100;

// Letters, digits, space ( ) + - . _ : nothing the Windows file system treats specially.
constexpr std::array<bool, 256> kAllowed = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c : {' ', '(', ')', '+', '-', '.', '_'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

constexpr char fold_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::unexpected<InstallerError> reject(std::string_view message) noexcept {
  return fail(InstallerError(InstallerError::archive_rejected, message));
}

// Windows opens the device for "con", "con.txt" and "con .txt" alike.
bool has_device_stem(std::string_view component) noexcept {
  auto stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // A name such as ".config" has an empty stem and passes. The upper bound also keeps the copy
  // below inside its four bytes.
  if (stem.empty() || stem.size() > 4) return false;  // no device name is longer
  std::array<char, 4> folded{};
  for (std::size_t i = 0; i < stem.size(); ++i) folded[i] = fold_ascii(stem[i]);
  return is_device_name(std::string_view(folded.data(), stem.size()));
}

// An empty answer means the component passed. Messages are string literals because the error keeps
// only a view of them.
std::string_view check_component(std::string_view component) noexcept {
  if (component.empty()) return "empty component";
  if (component.size() > kMaxComponentBytes) return "component length";
  if (component == "." || component == "..") return "dot component";
  for (char c : component) {
    // Without the cast, bytes above 0x7f could be negative and index outside the table.
    if (!kAllowed[static_cast<unsigned char>(c)]) return "character";
  }
  // Windows drops trailing dots and spaces, so "a." and "a" would name the same file.
  if (component.back() == ' ' || component.back() == '.' || component.front() == ' ') return "component ending";
  if (has_device_stem(component)) return "device name";
  return {};
}

}  // namespace

Status check_entry_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return reject("path length");
  if (path.front() == '/') return reject("absolute path");
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const auto component = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (const auto message = check_component(component); !message.empty()) return reject(message);
    if (slash == std::string_view::npos) return {};
    // After a final slash, start equals the path's size, so "a/" yields an empty component and is
    // refused.
    start = slash + 1;
  }
}

}  // namespace orvane::installer
