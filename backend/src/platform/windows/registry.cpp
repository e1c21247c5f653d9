// The machine's registry through the system's own calls. The view is a flag of each call, so a
// value written through one view is not seen through the other, as a setup program finds it.
#include "platform/registry.h"

#include <string>

#include "platform/windows/win32.h"

namespace orvane::platform {

namespace {

// The argument is not looked at: a further root needs a real mapping here, or its calls land in
// HKEY_LOCAL_MACHINE.
HKEY root_key(RegistryRoot) noexcept { return HKEY_LOCAL_MACHINE; }

REGSAM view_flag(RegistryView view) noexcept {
  return view == RegistryView::bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// NUL-terminated copies for the system (a name may come with its terminating NUL); a NUL inside
// would silently shorten the name.
std::optional<std::wstring> z(std::u16string_view text) {
  while (!text.empty() && text.back() == u'\0') text.remove_suffix(1);
  // u"Run\0" passes as "Run", while u"A\0B" gives nothing, as the system would read it as "A".
  if (text.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  return std::wstring(text.begin(), text.end());
}

}  // namespace

// size_bytes is the buffer's capacity in bytes on entry, not in char16_t units, and the system's
// size on return. There is no view parameter, so a caller picks the view through flags.
std::uint32_t reg_get_value(RegistryRoot root, std::u16string_view sub_key, std::u16string_view value_name,
                            std::uint32_t flags, std::span<char16_t> buffer, std::uint32_t& size_bytes) {
  const auto key = z(sub_key);
  const auto name = z(value_name);
  // Reported like a missing value, with size_bytes left as it came.
  if (!key || !name) return kRegFileNotFound;
  DWORD size = size_bytes;
  // An empty buffer becomes a null pointer, which makes the call a size query.
  const LSTATUS status = ::RegGetValueW(root_key(root), key->c_str(), name->c_str(), flags, nullptr,
                                        buffer.empty() ? nullptr : buffer.data(), &size);
  size_bytes = size;
  return static_cast<std::uint32_t>(status);
}

bool reg_set_value(RegistryRoot root, RegistryView view, std::u16string_view sub_key, std::u16string_view value_name,
                   std::uint32_t type, std::span<const std::uint8_t> data) {
  const auto key = z(sub_key);
  const auto name = z(value_name);
  if (!key || !name) return false;
  HKEY opened = nullptr;
  // Opens the key or creates it with its missing parents; a key created here stays even when
  // writing the value then fails.
  if (::RegCreateKeyExW(root_key(root), key->c_str(), 0, nullptr, 0, KEY_SET_VALUE | view_flag(view), nullptr,
                        &opened, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS status =
      ::RegSetValueExW(opened, name->c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  ::RegCloseKey(opened);
  return status == ERROR_SUCCESS;
}

bool reg_set_string(RegistryRoot root, RegistryView view, std::u16string_view sub_key, std::u16string_view value_name,
                    std::u16string_view text) {
  std::u16string units(text);
  // The stored size of a string counts its terminating NUL: "ab" is written as 3 units, 6 bytes.
  units.push_back(u'\0');
  return reg_set_value(root, view, sub_key, value_name, kRegSz,
                       std::span(reinterpret_cast<const std::uint8_t*>(units.data()), units.size() * 2));
}

bool reg_delete_value(RegistryRoot root, RegistryView view, std::u16string_view sub_key,
                      std::u16string_view value_name) {
  const auto key = z(sub_key);
  const auto name = z(value_name);
  if (!key || !name) return false;
  HKEY opened = nullptr;
  const LSTATUS open_status =
      ::RegOpenKeyExW(root_key(root), key->c_str(), 0, KEY_SET_VALUE | view_flag(view), &opened);
  // A missing key means the value is gone already, so deleting twice succeeds both times.
  if (open_status == ERROR_FILE_NOT_FOUND) return true;
  if (open_status != ERROR_SUCCESS) return false;
  const LSTATUS status = ::RegDeleteValueW(opened, name->c_str());
  ::RegCloseKey(opened);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool reg_delete_key(RegistryRoot root, RegistryView view, std::u16string_view sub_key) {
  const auto key = z(sub_key);
  // An empty name would open the root itself, and the tree deletion below would then run on all of
  // HKEY_LOCAL_MACHINE.
  if (!key || key->empty()) return false;
  HKEY opened = nullptr;
  // The tree deletion needs all four rights: it enumerates and deletes sub-keys and removes the
  // key's own values.
  const LSTATUS open_status = ::RegOpenKeyExW(root_key(root), key->c_str(), 0,
                                              DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE |
                                                  view_flag(view),
                                              &opened);
  if (open_status == ERROR_FILE_NOT_FOUND) return true;
  if (open_status != ERROR_SUCCESS) return false;
  // Values and sub-keys first, then the key itself through the same view.
  LSTATUS status = ::RegDeleteTreeW(opened, nullptr);
  ::RegCloseKey(opened);
  // The deletion is not atomic: a failure here can leave part of the tree removed.
  if (status != ERROR_SUCCESS) return false;
  // With a null sub-key the tree call only empties the opened key, so the key itself goes here;
  // not found means that it vanished in between.
  status = ::RegDeleteKeyExW(root_key(root), key->c_str(), view_flag(view), 0);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace orvane::platform
