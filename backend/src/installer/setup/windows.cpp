/*
 * Finds a product's Windows Uninstall entry, checks it against the catalog, and runs setup
 * programs and uninstallers. Registry values are read as text, compared as Windows paths, and only
 * then turned into paths of this system. The query for an installation and the uninstall share one
 * validation, so an entry that breaks a rule counts as absent for both. An uninstall validates the
 * entry, makes sure no file is in use, holds the uninstaller open, runs it, and then polls until
 * its traces are gone.
 */
#include "installer/setup/windows.h"

#include <array>
#include <mutex>
#include <thread>
#include <utility>

#include "installer/place.h"
#include "installer/signed_manifest.h"
#include "installer/test_hooks.h"
#include "installer/text.h"
#include "platform/elevation.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/utf16.h"

namespace orvane::installer {

namespace {

constexpr std::u16string_view kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Counts the terminating NUL, which leaves 1,023 units for the text.
constexpr std::size_t kValueUnits = 1024;
constexpr std::chrono::milliseconds kUninstallDeadline{60'000};
constexpr std::chrono::milliseconds kUninstallCheckEvery{200};

// A test's override is looked up at each call and wins over the built-in limit.
std::chrono::milliseconds uninstall_deadline() {
  return test_hooks::uninstall_deadline().value_or(kUninstallDeadline);
}

bool is_separator(char c) noexcept { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// A Windows path text taken apart: drive ("C:") or share ("\\server\share") prefix, root, and the
// components with empty and "." steps dropped.
struct PathText {
  enum class Prefix { none, drive, share } prefix = Prefix::none;
  char drive = 0;  // lower case
  // The views point into the parsed text, which must outlive this struct.
  std::string_view server;
  std::string_view share;
  // For a drive, tells C:\x from C:x, which is relative to the drive's current folder.
  bool rooted = false;
  std::vector<std::string_view> components;
};

// Either slash counts as a separator: the result is 2 for C:\Apps, 11 for \\srv\share\x and 0 for
// text with neither prefix.
std::size_t prefix_length(std::string_view text) noexcept {
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    std::size_t pos = 2;
    while (pos < text.size() && !is_separator(text[pos])) ++pos;  // server
    if (pos < text.size()) {
      ++pos;
      while (pos < text.size() && !is_separator(text[pos])) ++pos;  // share
    }
    return pos;
  }
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return 2;
  return 0;
}

PathText parse_path_text(std::string_view text) {
  PathText out;
  const std::size_t prefix = prefix_length(text);
  if (prefix >= 2 && is_separator(text[0])) {
    out.prefix = PathText::Prefix::share;
    const auto inner = text.substr(2, prefix - 2);
    // Without a second separator the search gives npos: the whole text becomes the server, the
    // share stays empty, and is_absolute refuses the path.
    const auto sep = inner.find_first_of("\\/");
    out.server = inner.substr(0, sep);
    if (sep != std::string_view::npos) {
      out.share = inner.substr(sep + 1);
      out.rooted = true;
    }
  } else if (prefix == 2) {
    out.prefix = PathText::Prefix::drive;
    out.drive = ascii_lower(text[0]);
  }
  auto rest = text.substr(prefix);
  // A share path is rooted by its prefix; other text needs a separator right behind the prefix.
  if (out.prefix != PathText::Prefix::share) out.rooted = !rest.empty() && is_separator(rest[0]);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = pos;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const auto part = rest.substr(pos, end - pos);
    // Makes C:\a\\b\.\c equal to C:\a\b\c. A .. step is kept as an ordinary component and not
    // resolved.
    if (!part.empty() && part != ".") out.components.push_back(part);
    pos = end + 1;
  }
  return out;
}

// Text without a prefix is refused even when rooted, because \Apps depends on the current drive.
bool is_absolute(const PathText& path) noexcept {
  if (path.prefix == PathText::Prefix::drive) return path.rooted;
  if (path.prefix == PathText::Prefix::share) return !path.server.empty() && !path.share.empty();
  return false;
}

// Apart from the drive letter, which was lowered while parsing, the comparison is case-sensitive.
bool same_folder(const PathText& a, const PathText& b) noexcept {
  return a.prefix == b.prefix && a.drive == b.drive && a.server == b.server && a.share == b.share &&
         a.rooted == b.rooted && a.components == b.components;
}

// The final component of a path text and the text before it; an empty name when the text ends in
// a separator or is only a prefix.
std::pair<std::string_view, std::string_view> split_file_name(std::string_view text) noexcept {
  const std::size_t prefix = prefix_length(text);
  const auto last = text.find_last_of("\\/");
  // A separator inside the prefix does not split: C:unins.exe gives the name unins.exe, and
  // \\srv\share gives an empty name.
  const std::size_t start = (last == std::string_view::npos || last < prefix) ? prefix : last + 1;
  return {text.substr(0, start), text.substr(start)};
}

// Removes all quotes at both ends, paired or not; quotes inside the text stay.
std::string_view strip_quotes(std::string_view text) noexcept {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// A link is judged by its target, and a failed lookup counts as no file.
bool is_file(const std::filesystem::path& path) {
  const auto meta = platform::metadata_follow(path);
  return meta && meta->type != platform::EntryType::directory;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar; days past the month's end run on.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // The year is counted from March, which puts the leap day at its end, where it shifts no other
  // month.
  y -= m <= 2 ? 1 : 0;
  // Rounds towards minus infinity; plain division would put year -1 into era 0 instead of -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year: 1 March is 0, and 1 January is (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the year is 1969, era 4, doe 135080, and 4
  // * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Returns 0 for text that is no date. The earliest accepted date, 19700101, gives 43200, so a real
// date never reads as unknown.
std::uint64_t install_date_seconds(std::string_view text) noexcept {
  if (text.size() != 8) return 0;
  unsigned digits[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    digits[i] = static_cast<unsigned>(text[i] - '0');
  }
  const unsigned year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const unsigned month = digits[4] * 10 + digits[5];
  const unsigned day = digits[6] * 10 + digits[7];
  // Month lengths are not checked: 20240231 is accepted and counts as 2 March 2024.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  const auto days = days_from_civil(year, month, day);
  // Adds twelve hours, so the calendar day stays the same in time zones less than twelve hours
  // from UTC.
  return static_cast<std::uint64_t>(days) * 86'400u + 43'200u;
}

// Whether the uninstaller's folders, from its own up to the program files folder (or, here, up to
// the folder where drive letters live), are ones that only the administrator can change.
bool uninstaller_folders_trusted(const std::filesystem::path& folder) {
  // One matching top is enough. A root that cannot be found or is empty is skipped, so with
  // neither root the answer is false.
  for (const auto root : {platform::Root::program_files, platform::Root::drives}) {
    const auto top = platform::root_folder(root);
    if (top && !top->empty() && platform::folder_chain_trusted(folder, *top)) return true;
  }
  return false;
}

// The uninstaller held open, with the folder it is in; nothing when it cannot be used: reached
// through a link, or, when it would run with administrator rights, anything but the
// administrator's own file in the administrator's own folders.
struct HeldUninstaller {
  // Declared first, so it is destroyed last: the file is let go before its folder.
  platform::Folder folder;
  platform::ProgramFile file;
};

std::optional<HeldUninstaller> hold_uninstaller(const std::filesystem::path& uninstaller) {
  const auto parent = uninstaller.parent_path();
  const bool elevated = platform::running_elevated();
  if (elevated && !uninstaller_folders_trusted(parent)) return std::nullopt;
  auto folder = platform::Folder::open(parent);
  if (!folder) return std::nullopt;
  auto file = platform::open_program_file(*folder, uninstaller);
  // This test looks at the opened file rather than at its path, so the file tested is the one that
  // run_uninstaller starts.
  if (!file || (elevated && !platform::program_file_trusted(*file))) return std::nullopt;
  return HeldUninstaller{std::move(*folder), std::move(*file)};
}

}  // namespace

std::optional<std::string> read_registry_string(platform::RegistryRoot root, std::u16string_view sub_key,
                                                std::string_view value_name) {
  auto name = platform::utf8_to_utf16(value_name);
  if (!name) return std::nullopt;
  // Callers pass the key with its NUL, but reg_get_value is given the bare text.
  if (!sub_key.empty() && sub_key.back() == u'\0') sub_key.remove_suffix(1);
  std::array<char16_t, kValueUnits> buffer{};
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t));
  // Asking for REG_SZ alone makes other value types fail, and the 64-bit view flag keeps a 32-bit
  // process from being redirected.
  const auto status = platform::reg_get_value(root, sub_key, *name,
                                              platform::kRrfRtRegSz | platform::kRrfSubkeyWow6464Key, buffer, size);
  if (status != platform::kRegOk) return std::nullopt;
  const std::u16string_view units(buffer.data(), buffer.size());
  // The text ends at the first NUL in the buffer; the returned size is not consulted.
  const auto end = units.find(u'\0');
  if (end == std::u16string_view::npos) return std::nullopt;
  return platform::utf16_to_utf8(units.substr(0, end));
}

std::optional<UninstallEntry> read_uninstall_entry(std::string_view key_name) {
  const auto key = platform::utf8_to_utf16(key_name);
  if (!key) return std::nullopt;
  std::u16string sub_key(kUninstallKey);
  sub_key += *key;
  sub_key.push_back(u'\0');
  const auto read = [&](std::string_view name) {
    // Only the machine-wide hive is read, so a per-user installation is not found.
    return read_registry_string(platform::RegistryRoot::local_machine, sub_key, name);
  };
  UninstallEntry entry;
  auto display_name = read("DisplayName");
  if (!display_name) return std::nullopt;
  entry.display_name = std::move(*display_name);
  auto display_version = read("DisplayVersion");
  if (!display_version) return std::nullopt;
  entry.display_version = std::move(*display_version);
  // The one optional value: an empty date later becomes installed_at 0 instead of making the entry
  // unusable.
  entry.install_date = read("InstallDate").value_or(std::string{});
  auto install_location = read("InstallLocation");
  if (!install_location) return std::nullopt;
  entry.install_location = std::move(*install_location);
  auto uninstall_string = read("UninstallString");
  if (!uninstall_string) return std::nullopt;
  entry.uninstall_string = std::move(*uninstall_string);
  return entry;
}

SetupEntry parse_install_date(const UninstallEntry& raw, std::filesystem::path install_location,
                              std::filesystem::path uninstaller) {
  return SetupEntry{raw.display_version, std::move(install_location), std::move(uninstaller),
                    install_date_seconds(raw.install_date)};
}

std::optional<SetupEntry> validated_uninstall_entry(const KnownProduct& product) {
  const auto raw = read_uninstall_entry(product.uninstall_key);
  if (!raw) return std::nullopt;

  const std::string_view uninstaller_text = strip_quotes(trim_white_space(raw->uninstall_string));
  const auto [uninstaller_parent, file_name] = split_file_name(uninstaller_text);
  if (file_name.empty()) return std::nullopt;
  std::string lower_name(file_name);
  for (auto& c : lower_name) c = ascii_lower(c);

  std::string_view location_text = raw->install_location;
  while (!location_text.empty() && location_text.back() == '\\') location_text.remove_suffix(1);

  // The name must equal the catalog's exactly; an entry with a version number added to it is
  // refused.
  if (raw->display_name != product.name) return std::nullopt;
  if (!parse_version(raw->display_version)) return std::nullopt;
  const auto location = parse_path_text(location_text);
  if (!is_absolute(location)) return std::nullopt;
  // The parent text still ends in its separator, which parsing drops as an empty component.
  if (uninstaller_parent.empty() || !same_folder(parse_path_text(uninstaller_parent), location)) return std::nullopt;
  if (lower_name.size() < 5 || !lower_name.starts_with("unins") || !lower_name.ends_with(".exe")) return std::nullopt;

  // Where the two paths live on this system (the same place on Windows).
  auto location_path = platform::path_from_windows_text(location_text);
  auto uninstaller_path = platform::path_from_windows_text(uninstaller_text);
  if (!location_path || !uninstaller_path) return std::nullopt;
  auto entry = parse_install_date(*raw, std::move(*location_path), std::move(*uninstaller_path));
  // An entry left behind after its uninstaller was deleted counts as absent.
  if (!is_file(entry.uninstaller)) return std::nullopt;
  return entry;
}

std::optional<SetupInstall> setup_install_info(const KnownProduct& product) {
  auto entry = validated_uninstall_entry(product);
  if (!entry) return std::nullopt;
  SetupInstall install{std::move(entry->version), std::nullopt, entry->installed_at};
  // The program is looked for under the product's name. When it is missing, the installation is
  // still reported, with program_file empty.
  auto candidate = entry->install_location / (std::string(product.name) + ".exe");
  if (is_file(candidate)) install.program_file = std::move(candidate);
  return install;
}

std::vector<std::string> paths_to_strings(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(platform::path_text_lossy(path));
  return out;
}

Status run_setup_program(const platform::ProgramFile& program, const platform::Folder& folder) {
  // Refused before anything starts: a folder that is not held, or a program path lacking a folder
  // or a name.
  if (!folder || program.path().parent_path().empty() || program.path().filename().empty()) {
    return fail(InstallerError::storage_error);
  }
  const auto code = platform::run_program_file_and_wait(program, {}, &folder);
  if (!code) return fail(InstallerError::storage_error);
  switch (*code) {
    case 0: return {};
    case 2:
    case 5: return fail(InstallerError::cancelled);
    default: return fail(InstallerError::setup_failed);
  }
}

Status run_uninstaller(const KnownProduct& product) {
  const auto entry = validated_uninstall_entry(product);
  if (!entry) return fail(InstallerError::not_installed);
  const auto bundle = bundle_dir(product);
  if (!bundle) return fail(bundle.error());
  // The bundle and the install location can be different folders, so both are checked while
  // nothing has been started.
  if (folder_in_use(*bundle) || folder_in_use(entry->install_location)) return fail(InstallerError::in_use);

  auto held = hold_uninstaller(entry->uninstaller);
  if (!held) return fail(InstallerError::not_installed);
  // Started from the file held above, in no folder of the product's (the uninstaller removes them).
  const auto code =
      platform::run_program_file_and_wait(held->file, {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}, nullptr);
  // Let go before the wait below: an open handle can keep Windows from removing the file or
  // folder, and the loop would then run into its deadline.
  held.reset();
  if (!code || *code != 0) return fail(InstallerError::setup_failed);

  // The uninstaller may hand its work to a copy of itself and end at once, so its exit is not
  // the end of the uninstall: wait until the entry and the files are really gone.
  const auto deadline = std::chrono::steady_clock::now() + uninstall_deadline();
  for (;;) {
    // Reads the raw entry, not the validated one: validation fails as soon as the uninstaller file
    // is gone, even while the registry key remains.
    if (!read_uninstall_entry(product.uninstall_key) && !platform::metadata_follow(*bundle) &&
        !platform::metadata_follow(entry->uninstaller)) {
      return {};
    }
    // The clock is looked at after the state, so even a deadline of zero gets one full check.
    if (std::chrono::steady_clock::now() > deadline) return fail(InstallerError::setup_failed);
    std::this_thread::sleep_for(kUninstallCheckEvery);
  }
}

}  // namespace orvane::installer
