#include "installer/package_install.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "installer/archive.h"
#include "installer/catalog.h"
#include "installer/common.h"
#include "installer/hashing.h"
#include "installer/place.h"
#include "installer/setup/windows.h"
#include "platform/fs.h"
#include "platform/program_file.h"

namespace orvane::installer {

namespace {

namespace fs = std::filesystem;

// The bytes that get unpacked or run are exactly the bytes the manifest names. `sha256` is the
// digest of these bytes, taken from memory.
Status check_package_bytes(std::span<const std::uint8_t> package, std::string_view sha256, const Manifest& manifest) {
  if (package.size() != manifest.package.size) return fail(InstallerError::size_mismatch);
  if (sha256 != manifest.package.sha256) return fail(InstallerError::hash_mismatch);
  return {};
}

std::optional<std::string> sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish();
}

Status install_bundle(std::span<const std::uint8_t> package, std::string_view sha256, const Manifest& manifest,
                      bool replace, const InstallProgress& progress, WrittenContents* written, ArchiveCheck* check) {
  const KnownProduct* product = find_product(manifest.product);
  if (!product) return fail(InstallerError::unknown_product);
  auto target = bundle_dir(*product);
  if (!target) return fail(target.error());
  if (auto checked = check_package_bytes(package, sha256, manifest); !checked) return checked;

  const fs::path parent = target->parent_path();
  const auto name = platform::path_text(target->filename());
  if (parent.empty() || target->filename().empty() || !name) return fail(InstallerError::storage_error);

  // The plug-in folder is opened once; every step below goes through it and the staging folder.
  auto folder = open_plugin_folder(parent);
  if (!folder) return fail(folder.error());
  // First change on disk: the remains of an interrupted run go (or a set-aside bundle comes back).
  remove_stale_dirs(*folder, *name);
  auto staging = create_staging(*folder, *name);
  if (!staging) return fail(staging.error());

  const InstallProgress report = progress ? progress : InstallProgress([](float) {});
  WrittenContents contents;
  // The check, when it ran while the package was hashed, has only its outcome left to give.
  Status outcome = extract_package(package, manifest, staging->folder, report, &contents, check);
  // The extraction flushed every file and folder it wrote.
  if (outcome) outcome = swap_into_place(*folder, *staging, *name, replace, manifest, Staged::flushed, &contents);
  if (!outcome) {
    // After a failed swap the staging folder may already be gone; either way nothing of it stays.
    discard_staging(*folder, *staging);
    return outcome;
  }
  report(1.0f);
  if (written) *written = std::move(contents);
  return {};
}

// Working folders of earlier runs: every "setup-" entry of the setup root that is a folder.
void remove_old_working_folders(const fs::path& root, const std::vector<platform::FolderEntry>& entries) {
  for (const auto& entry : entries) {
    const auto name = platform::path_text_lossy(entry.name);
    if (name.size() < 6 || !name.starts_with("setup-")) continue;
    const auto path = root / entry.name;
    const auto meta = platform::metadata_no_follow(path);
    if (meta && meta->type == platform::EntryType::directory) (void)platform::remove_tree(path);
  }
}

Status install_setup_program(std::span<const std::uint8_t> package, std::string_view sha256, const Manifest& manifest) {
  if (auto checked = check_package_bytes(package, sha256, manifest); !checked) return checked;
  auto root = setup_root_dir();
  if (!root) return fail(root.error());
  if (!platform::create_folders(*root)) return fail(InstallerError::storage_error);
  const auto entries = platform::list_folder(*root);
  if (!entries) return fail(InstallerError::storage_error);
  remove_old_working_folders(*root, *entries);

  auto hex = random_hex();
  if (!hex) return fail(hex.error());
  const fs::path work = *root / ("setup-" + *hex);
  if (!platform::create_folder(work)) return fail(InstallerError::storage_error);
  const fs::path program = work / (manifest.product + "-" + manifest.version + "-setup.exe");

  Status outcome = platform::write_program_file(program, package) ? run_setup_program(program)
                                                                  : fail(InstallerError::storage_error);
  // The copy of the setup program is never kept; the root goes only when nothing else is in it.
  (void)platform::remove_tree(work);
  (void)platform::remove_empty_folder(*root);
  return outcome;
}

}  // namespace

Status install_package(const PackageBytes& package, const Manifest& manifest, bool replace,
                       const InstallProgress& progress, WrittenContents* written) {
  if (manifest.format != "installer") {
    return install_bundle(package.bytes(), package.sha256(), manifest, replace, progress, written, package.check());
  }
  return install_setup_program(package.bytes(), package.sha256(), manifest);
}

Status install_package(std::span<const std::uint8_t> package, const Manifest& manifest, bool replace,
                       const InstallProgress& progress) {
  // Only a package of the right size is worth hashing; its archive is checked meanwhile.
  std::string digest;
  std::unique_ptr<ArchiveCheck> check;
  if (package.size() == manifest.package.size) {
    check = ArchiveCheck::start(package, manifest);
    auto hashed = sha256_hex(package);
    if (!hashed) return fail(InstallerError::storage_error);
    digest = std::move(*hashed);
  }
  if (manifest.format != "installer") return install_bundle(package, digest, manifest, replace, progress, nullptr, check.get());
  return install_setup_program(package, digest, manifest);
}

}  // namespace orvane::installer
