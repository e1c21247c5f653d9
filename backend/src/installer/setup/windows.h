#pragma once
// Setup programs and their Windows Uninstall entry: reading and checking the entry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/catalog.h"
#include "platform/registry.h"

namespace orvane::installer {

// The raw values of the product's Uninstall key.
struct UninstallEntry {
  std::string display_name;
  std::string display_version;
  std::string install_date;  // empty when the value cannot be read
  std::string install_location;
  std::string uninstall_string;
};

// An Uninstall entry that passed every consistency rule. Paths are where the files live on this system.
struct SetupEntry {
  std::string version;
  std::filesystem::path install_location;
  std::filesystem::path uninstaller;
  std::uint64_t installed_at = 0;  // noon UTC of the installation day; 0 when unknown
};

// What the rest of the engine needs of a setup program's installation.
struct SetupInstall {
  std::string version;
  std::optional<std::filesystem::path> program_file;
  std::uint64_t installed_at = 0;
};

// A REG_SZ value of at most 1,023 UTF-16 units, read through the 64-bit view and decoded
// strictly; nothing for anything else. `sub_key` ends in a NUL unit.
std::optional<std::string> read_registry_string(platform::RegistryRoot root, std::u16string_view sub_key,
                                                std::string_view value_name);

// The five values below HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<key_name>;
// nothing when a required one cannot be read.
std::optional<UninstallEntry> read_uninstall_entry(std::string_view key_name);

// Builds the entry from the checked values, with `installed_at` from `raw.install_date` (YYYYMMDD).
SetupEntry parse_install_date(const UninstallEntry& raw, std::filesystem::path install_location,
                              std::filesystem::path uninstaller);

// The product's entry when it passes every rule; a failing entry counts as absent.
std::optional<SetupEntry> validated_uninstall_entry(const KnownProduct& product);

std::optional<SetupInstall> setup_install_info(const KnownProduct& product);

// Each path as text, what is not valid Unicode replaced by U+FFFD.
std::vector<std::string> paths_to_strings(const std::vector<std::filesystem::path>& paths);

}  // namespace orvane::installer
