#include "installer/helper.h"

#include <array>
#include <span>

#include "installer/archive.h"
#include "installer/catalog.h"
#include "installer/package_install.h"
#include "installer/place.h"
#include "installer/signed_manifest.h"
#include "installer/text.h"
#include "platform/elevation.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace orvane::installer {

namespace {

constexpr std::size_t kMaxHelperPathBytes = 400;
constexpr std::size_t kMaxManifestFileBytes = 1'048'576;
constexpr std::size_t kMaxResultFileBytes = 4096;

bool valid_path_argument(std::string_view text) {
  if (text.size() >= kMaxHelperPathBytes || !platform::path_from_text(text).is_absolute()) return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == 0x7f) return false;
  }
  return true;
}

// The helper runs with more rights than whoever started it, so it only writes result files
// of the launcher's own name form, never follows a link and never replaces another file.
bool valid_result_name(const std::filesystem::path& path) {
  const std::string name = platform::path_text_lossy(path.filename());
  constexpr std::string_view prefix = "helper-", suffix = ".result";
  if (name.size() != prefix.size() + 16 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const auto hex = std::string_view(name).substr(prefix.size(), 16);
  return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The keys the helper trusts: its own copy of the engine's table.
std::vector<ManifestKey> helper_keys() {
  const auto keys = builtin_manifest_keys();
  return {keys.begin(), keys.end()};
}

Result<std::string> read_text_from(platform::FsResult<platform::ReadFile> file, std::size_t limit) {
  // Anything but a regular file (a FIFO, a device) is unreadable, and answers at once.
  if (!file) return fail(InstallerError::storage_error);
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    auto n = file->read(std::span(reinterpret_cast<std::uint8_t*>(text.data()) + got, text.size() - got));
    if (!n) return fail(InstallerError::storage_error);
    if (*n == 0) break;
    got += *n;
  }
  text.resize(got);
  if (!count_scalars(text)) return fail(InstallerError::storage_error);
  if (text.size() > limit) return fail(InstallerError::too_large);
  return text;
}

// The helper acts for whoever started it: what it reads and writes for that user it opens with
// that user's rights, through folders opened without following a link, so it can neither read
// nor place anything the user could not.
Result<std::string> read_caller_text(const std::filesystem::path& path, std::size_t limit) {
  platform::CallerRights caller;
  if (!caller.ok()) return fail(InstallerError::storage_error);
  return read_text_from(platform::open_read_no_links(path), limit);
}

Result<PackageBytes> read_caller_package(const std::filesystem::path& path, const Manifest& manifest) {
  platform::CallerRights caller;
  if (!caller.ok()) return fail(InstallerError::storage_error);
  auto folder = platform::Folder::open(path.parent_path());
  const auto name = platform::path_text(path.filename());
  if (!folder || !name) return fail(InstallerError::storage_error);
  // The archive is checked in memory while the package is hashed.
  return read_package(*folder, *name, manifest.package.size, &manifest);
}

// The folder the result file goes to, opened once with the caller's rights; nothing when the
// caller could not write there (or it is reached through a link).
struct ResultSlot {
  platform::Folder folder;
  std::string name;
};

std::optional<ResultSlot> open_result_slot(const std::filesystem::path& path) {
  platform::CallerRights caller;
  if (!caller.ok()) return std::nullopt;
  auto folder = platform::Folder::open(path.parent_path());
  const auto name = platform::path_text(path.filename());
  if (!folder || !name || !folder->writable()) return std::nullopt;
  return ResultSlot{std::move(*folder), *name};
}

void write_result_file(const ResultSlot& slot, const Status& outcome) {
  platform::CallerRights caller;
  if (!caller.ok()) return;
  (void)slot.folder.remove_file(slot.name);
  (void)slot.folder.write_new_file(slot.name, helper_result_text(outcome));
}

Status helper_install(const std::vector<std::string>& args) {
  auto text = read_caller_text(platform::path_from_text(args[2]), kMaxManifestFileBytes);
  if (!text) return fail(text.error());
  const auto keys = helper_keys();
  auto manifest = verify_manifest(trim_white_space(*text), keys, "windows");
  if (!manifest) return fail(manifest.error());
  if (const KnownProduct* product = find_product(manifest->product)) {
    if (auto trusted = check_plugin_folder(*product); !trusted) return trusted;
  }
  auto package = read_caller_package(platform::path_from_text(args[1]), *manifest);
  if (!package) return fail(package.error());
  return install_package(*package, *manifest, args[4] == "1", [](float) {});
}

Status helper_uninstall(const std::string& product_id) { return uninstall_files(product_id); }

InstallerError code_from_result(std::string_view text) {
  constexpr std::string_view pattern = "\"code\":\"";
  const auto at = text.find(pattern);
  if (at == std::string_view::npos) return InstallerError::storage_error;
  auto code = text.substr(at + pattern.size());
  code = code.substr(0, code.find('"'));
  static constexpr std::array<InstallerError::Code, 9> kept{
      InstallerError::in_use,        InstallerError::cancelled,     InstallerError::setup_failed,
      InstallerError::hash_mismatch, InstallerError::size_mismatch, InstallerError::verify_failed,
      InstallerError::foreign_install, InstallerError::unknown_product, InstallerError::busy,
  };
  for (const auto k : kept) {
    if (InstallerError::code_text(k) == code) return k;
  }
  return InstallerError::storage_error;
}

}  // namespace

std::string helper_result_text(const Status& outcome) {
  if (outcome) return R"({"ok":true,"code":"ok"})";
  return std::string(R"({"ok":false,"code":")") + std::string(outcome.error().text()) + "\"}";
}

std::optional<int> try_run_helper(int argc, char** argv) {
  return try_run_helper(std::vector<std::string>(argv, argv + argc));
}

std::optional<int> try_run_helper(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != kHelperSwitch) return std::nullopt;
  return helper_main(std::vector<std::string>(args.begin() + 2, args.end()));
}

int helper_main(const std::vector<std::string>& args) {
  // Before anything is created: whatever mask the caller started us with, nothing the helper
  // makes may be writable by others.
  platform::restrict_creation_mask();
  std::optional<ResultSlot> slot;
  Status outcome;
  if (args.size() == 3) {
    if (args[0] != "uninstall" || !valid_path_argument(args[2]) || !valid_result_name(platform::path_from_text(args[2]))) {
      return 1;
    }
    if (slot = open_result_slot(platform::path_from_text(args[2])); !slot) return 1;
    outcome = helper_uninstall(args[1]);
  } else if (args.size() == 5) {
    if (args[0] != "install" || !valid_path_argument(args[1]) || !valid_path_argument(args[2]) ||
        !valid_path_argument(args[3]) || !valid_result_name(platform::path_from_text(args[3]))) {
      return 1;
    }
    if (slot = open_result_slot(platform::path_from_text(args[3])); !slot) return 1;
    outcome = helper_install(args);
  } else {
    return 1;
  }
  write_result_file(*slot, outcome);
  return outcome ? 0 : 1;
}

Result<std::string> read_text_limited(const std::filesystem::path& path, std::size_t limit) {
  return read_text_from(platform::open_read(path), limit);
}

std::vector<std::string> quote_helper_args(const std::vector<std::string>& args) {
  std::vector<std::string> quoted;
  quoted.reserve(args.size());
  for (const auto& a : args) quoted.push_back('"' + a + '"');
  return quoted;
}

Status run_helper_install(const std::filesystem::path& package, const std::filesystem::path& manifest,
                          const std::filesystem::path& result, bool replace) {
  std::vector<std::string> args{"install"};
  for (const auto* path : {&package, &manifest, &result}) {
    auto text = platform::path_text(*path);
    if (!text || !count_scalars(*text)) return fail(InstallerError::invalid_input);
    args.push_back(std::move(*text));
  }
  args.push_back(replace ? "1" : "0");
  return run_helper(args, result);
}

Status run_helper(const std::vector<std::string>& args, const std::filesystem::path& result) {
  for (const auto& a : args) {
    if (a.find('"') != std::string::npos) return fail(InstallerError::invalid_input);
  }
  std::error_code ec;
  std::filesystem::remove(result, ec);
  const auto exe = platform::own_executable();
  if (!exe) return fail(InstallerError::storage_error);
  // The argument vector travels as is; the quoted form is what a single command line needs.
  std::vector<std::string> argv{std::string(kHelperSwitch)};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto code = platform::run_elevated_and_wait(*exe, argv);
  if (!code) {
    return fail(code.error() == platform::SpawnError::declined ? InstallerError::permission_denied
                                                               : InstallerError::storage_error);
  }
  auto text = read_text_limited(result, kMaxResultFileBytes);
  std::filesystem::remove(result, ec);
  if (*code == 0) return {};
  if (!text) return fail(InstallerError::storage_error);
  return fail(code_from_result(*text));
}

}  // namespace orvane::installer
