#include "platform/registry.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/folders.h"
#include "platform/utf16.h"

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;

// A key name that cannot be a folder name here (empty, ".", "..", holding '/' or NUL) names no key.
bool usable_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<fs::path> key_folder(RegistryRoot, RegistryView view, std::u16string_view sub_key) {
  auto base = root_folder(Root::registry);
  if (!base) return std::nullopt;
  fs::path folder = *base / (view == RegistryView::bits64 ? "HKLM" : "HKLM-WOW6432");
  const auto text = utf16_to_utf8(sub_key);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\\');
    const auto part = rest.substr(0, end);
    if (!usable_name(part)) return std::nullopt;
    folder /= std::string(part);
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return folder;
}

std::optional<fs::path> value_file(RegistryRoot root, RegistryView view, std::u16string_view sub_key,
                                   std::u16string_view value_name) {
  auto folder = key_folder(root, view, sub_key);
  const auto name = utf16_to_utf8(value_name);
  if (!folder || !name || name->find('/') != std::string::npos || name->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return *folder / ("=" + *name);
}

}  // namespace

std::uint32_t reg_get_value(RegistryRoot root, std::u16string_view sub_key, std::u16string_view value_name,
                            std::uint32_t flags, std::span<char16_t> buffer, std::uint32_t& size_bytes) {
  const auto view = (flags & kRrfSubkeyWow6432Key) != 0 ? RegistryView::bits32 : RegistryView::bits64;
  const auto file = value_file(root, view, sub_key, value_name);
  if (!file) return kRegFileNotFound;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return errno == EACCES || errno == EPERM ? kRegAccessDenied : kRegFileNotFound;
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || raw.size() < 4) return kRegFileNotFound;
  const std::uint32_t type = static_cast<std::uint8_t>(raw[0]) | static_cast<std::uint8_t>(raw[1]) << 8 |
                             static_cast<std::uint8_t>(raw[2]) << 16 |
                             static_cast<std::uint32_t>(static_cast<std::uint8_t>(raw[3])) << 24;
  const bool wants_sz = (flags & kRrfRtRegSz) != 0;
  if (type != kRegSz || !wants_sz) return kRegUnsupportedType;
  std::vector<std::uint8_t> data(raw.begin() + 4, raw.end());
  // Like the system, hand out string data that ends in a NUL unit, adding one when it is missing.
  if (data.size() % 2 != 0) data.push_back(0);
  if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
    data.push_back(0);
    data.push_back(0);
  }
  if (data.size() > buffer.size() * sizeof(char16_t) || data.size() > size_bytes) {
    size_bytes = static_cast<std::uint32_t>(data.size());
    return kRegMoreData;
  }
  for (std::size_t i = 0; i < data.size() / 2; ++i) {
    buffer[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  size_bytes = static_cast<std::uint32_t>(data.size());
  return kRegOk;
}

bool reg_set_value(RegistryRoot root, RegistryView view, std::u16string_view sub_key, std::u16string_view value_name,
                   std::uint32_t type, std::span<const std::uint8_t> data) {
  const auto file = value_file(root, view, sub_key, value_name);
  if (!file) return false;
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec) return false;
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  const char head[4] = {static_cast<char>(type & 0xff), static_cast<char>((type >> 8) & 0xff),
                        static_cast<char>((type >> 16) & 0xff), static_cast<char>((type >> 24) & 0xff)};
  out.write(head, 4);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  return static_cast<bool>(out);
}

bool reg_set_string(RegistryRoot root, RegistryView view, std::u16string_view sub_key, std::u16string_view value_name,
                    std::u16string_view text) {
  std::vector<std::uint8_t> data;
  data.reserve(text.size() * 2 + 2);
  for (char16_t u : text) {
    data.push_back(static_cast<std::uint8_t>(u & 0xff));
    data.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return reg_set_value(root, view, sub_key, value_name, kRegSz, data);
}

bool reg_delete_value(RegistryRoot root, RegistryView view, std::u16string_view sub_key,
                      std::u16string_view value_name) {
  const auto file = value_file(root, view, sub_key, value_name);
  if (!file) return false;
  std::error_code ec;
  fs::remove(*file, ec);
  return !ec;
}

bool reg_delete_key(RegistryRoot root, RegistryView view, std::u16string_view sub_key) {
  const auto folder = key_folder(root, view, sub_key);
  if (!folder) return false;
  std::error_code ec;
  fs::remove_all(*folder, ec);
  return !ec;
}

}  // namespace orvane::platform
