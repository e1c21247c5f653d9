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
#include "installer/placement_step.h"
#include "installer/plugin_folder_claim.h"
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

  if (auto trusted = check_plugin_folder(*product); !trusted) return trusted;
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
void remove_old_working_folders(const platform::Folder& root, const std::vector<platform::FolderEntry>& entries) {
  for (const auto& entry : entries) {
    const auto name = platform::path_text_lossy(entry.name);
    if (name.size() < 6 || !name.starts_with("setup-")) continue;
    const auto meta = root.metadata(name);
    if (meta && meta->type == platform::EntryType::directory) (void)root.remove_tree(name);
  }
}

// Writes the program to a fresh working folder of the setup root and runs it; the copy of the
// program is never kept. `made_work` tells whether the working folder was made.
Status run_in_working_folder(std::span<const std::uint8_t> package, const Manifest& manifest, const fs::path& root_path,
                             bool& made_work) {
  auto root = platform::Folder::open_creating(root_path);
  if (!root) return fail(InstallerError::storage_error);
  const auto entries = root->list();
  if (!entries) return fail(InstallerError::storage_error);
  remove_old_working_folders(*root, *entries);

  auto hex = random_hex();
  if (!hex) return fail(hex.error());
  StagingFolder work{"setup-" + *hex, {}};
  auto made = root->create_folder(work.name);
  if (!made) return fail(InstallerError::storage_error);
  work.folder = std::move(*made);
  made_work = true;
  placement_step(PlacementStep::setup_folder);

  const fs::path program_path = root_path / work.name / (manifest.product + "-" + manifest.version + "-setup.exe");
  Status outcome;
  if (auto program = platform::write_program_file(work.folder, program_path, package); !program) {
    outcome = fail(InstallerError::storage_error);
  } else {
    placement_step(PlacementStep::setup_program);
    outcome = run_setup_program(*program, work.folder);
  }
  discard_staging(*root, work);
  return outcome;
}

// The setup root, its working folder and the program go through held folders, never by a path
// that someone could redirect between the steps; the program starts from the file written.
Status install_setup_program(std::span<const std::uint8_t> package, std::string_view sha256, const Manifest& manifest) {
  if (auto checked = check_package_bytes(package, sha256, manifest); !checked) return checked;
  auto root_path = setup_root_dir();
  if (!root_path) return fail(root_path.error());
  if (auto trusted = check_setup_root(*root_path); !trusted) return trusted;
  bool made_work = false;
  Status outcome = run_in_working_folder(package, manifest, *root_path, made_work);
  // After a run the root goes too, but only when nothing else is in it.
  if (made_work) (void)platform::remove_empty_folder(*root_path);
  return outcome;
}

}  // namespace

Status install_package(const PackageBytes& package, const Manifest& manifest, bool replace,
                       const InstallProgress& progress, WrittenContents* written) {
  const auto claim = claim_plugin_folder(manifest.product);
  if (!claim) return fail(claim.error());
  if (manifest.format != "installer") {
    return install_bundle(package.bytes(), package.sha256(), manifest, replace, progress, written, package.check());
  }
  return install_setup_program(package.bytes(), package.sha256(), manifest);
}

Status install_package(std::span<const std::uint8_t> package, const Manifest& manifest, bool replace,
                       const InstallProgress& progress) {
  const auto claim = claim_plugin_folder(manifest.product);
  if (!claim) return fail(claim.error());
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
