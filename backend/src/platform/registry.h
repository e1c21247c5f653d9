#pragma once
// The machine's registry, as far as the engine reads it: string values below HKEY_LOCAL_MACHINE.
//
// On Linux a folder tree stands in for the hive (Root::registry of platform/folders.h): one folder
// per key, and per value one file "=<value name>" holding the value's type as four little-endian
// bytes and then its data as stored (REG_SZ data is UTF-16LE, normally with its terminating NUL).
// The 32-bit view lives in a sibling tree, so a value written there is not seen through the 64-bit view.

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::platform {

enum class RegistryRoot { local_machine };
enum class RegistryView { bits64, bits32 };

// Status codes as the system reports them.
inline constexpr std::uint32_t kRegOk = 0;
inline constexpr std::uint32_t kRegFileNotFound = 2;
inline constexpr std::uint32_t kRegAccessDenied = 5;
inline constexpr std::uint32_t kRegMoreData = 234;
inline constexpr std::uint32_t kRegUnsupportedType = 1630;

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegDword = 4;

// Flags of the read: only plain strings, through the 64-bit view.
inline constexpr std::uint32_t kRrfRtRegSz = 0x2;
inline constexpr std::uint32_t kRrfSubkeyWow6464Key = 0x10000;
inline constexpr std::uint32_t kRrfSubkeyWow6432Key = 0x20000;

// Reads a value like RegGetValueW: `sub_key` uses '\' between key names. On success the data,
// NUL-terminated, is in `buffer` and `size_bytes` holds its length in bytes; when it does not fit,
// kRegMoreData with `size_bytes` set to the length needed.
std::uint32_t reg_get_value(RegistryRoot root, std::u16string_view sub_key, std::u16string_view value_name,
                            std::uint32_t flags, std::span<char16_t> buffer, std::uint32_t& size_bytes);

// Writers for tests and test stand-ins of setup programs. They create missing keys.
bool reg_set_value(RegistryRoot root, RegistryView view, std::u16string_view sub_key, std::u16string_view value_name,
                   std::uint32_t type, std::span<const std::uint8_t> data);
// A REG_SZ value: the units as given, then a terminating NUL.
bool reg_set_string(RegistryRoot root, RegistryView view, std::u16string_view sub_key, std::u16string_view value_name,
                    std::u16string_view text);
bool reg_delete_value(RegistryRoot root, RegistryView view, std::u16string_view sub_key, std::u16string_view value_name);
// Removes the key with its values and sub-keys; a missing key is no failure.
bool reg_delete_key(RegistryRoot root, RegistryView view, std::u16string_view sub_key);

}  // namespace orvane::platform
