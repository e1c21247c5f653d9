#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/folders.h"
#include "platform/unique_fd.h"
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

// A value file as one read of RegGetValueW sees it: at most the type and what fits the caller's
// buffer (and a little more, to tell that it does not fit). A link, a FIFO, a device or a
// folder at the value's name is no value: nothing follows a link, waits or reads without end.
// Empty when there is no usable value; `too_long` when the file holds more than `limit` bytes.
std::optional<std::vector<std::uint8_t>> read_value_file(const fs::path& file, std::size_t limit, bool& too_long,
                                                         bool& denied) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    denied = errno == EACCES || errno == EPERM;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> raw(limit + 1);
  std::size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = ::read(fd.get(), raw.data() + got, raw.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  too_long = got > limit;
  raw.resize(std::min(got, limit));
  return raw;
}

}  // namespace

std::uint32_t reg_get_value(RegistryRoot root, std::u16string_view sub_key, std::u16string_view value_name,
                            std::uint32_t flags, std::span<char16_t> buffer, std::uint32_t& size_bytes) {
  const auto view = (flags & kRrfSubkeyWow6432Key) != 0 ? RegistryView::bits32 : RegistryView::bits64;
  const auto file = value_file(root, view, sub_key, value_name);
  if (!file) return kRegFileNotFound;
  // The type, then the data: what fits the buffer, and room for the NUL unit added below.
  const std::size_t capacity = std::min<std::size_t>(buffer.size() * sizeof(char16_t), size_bytes);
  bool too_long = false, denied = false;
  const auto raw = read_value_file(*file, 4 + capacity, too_long, denied);
  if (!raw) return denied ? kRegAccessDenied : kRegFileNotFound;
  if (raw->size() < 4) return kRegFileNotFound;
  const std::uint32_t type = (*raw)[0] | (*raw)[1] << 8 | (*raw)[2] << 16 | static_cast<std::uint32_t>((*raw)[3]) << 24;
  const bool wants_sz = (flags & kRrfRtRegSz) != 0;
  if (type != kRegSz || !wants_sz) return kRegUnsupportedType;
  if (too_long) {
    // More than any answer could hold: the length needed is not worth reading for.
    size_bytes = static_cast<std::uint32_t>(std::min<std::size_t>(capacity + 2, UINT32_MAX));
    return kRegMoreData;
  }
  std::vector<std::uint8_t> data(raw->begin() + 4, raw->end());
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
