#pragma once
// Setup programs and their Windows Uninstall entry: reading and checking the entry.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/catalog.h"
#include "installer/error.h"
#include "platform/fs.h"
#include "platform/program_file.h"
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

// Runs a setup program, held since it was written, in its own folder (held as `folder`), its
// window in front of the user, and waits for it without a time limit. Exit code 0: ok; 2 or 5
// (the user cancelled): cancelled; any other: setup_failed; no parent folder, or it cannot be
// started or waited for: storage_error.
Status run_setup_program(const platform::ProgramFile& program, const platform::Folder& folder);

// Runs the product's uninstaller silently, unless a file of the bundle folder or of the install
// location is in use (in_use, nothing started). With administrator rights it runs only when it
// and its folders up to the program files folder (here: up to where drive letters live) belong
// to the administrator, are writable by nobody else and are no links; otherwise the entry is
// unusable (not_installed). Then checks every 200 ms, for at most 60 s on the
// monotonic clock, that the Uninstall entry, the bundle folder and the uninstaller are all gone.
// not_installed without a valid entry; setup_failed when it cannot run, fails or leaves anything.
Status run_uninstaller(const KnownProduct& product);

// Tests shorten how long run_uninstaller waits for the uninstall to show; std::nullopt restores 60 s.
// Builds with tests only.
void set_uninstall_deadline_for_test(std::optional<std::chrono::milliseconds> deadline);

}  // namespace orvane::installer
