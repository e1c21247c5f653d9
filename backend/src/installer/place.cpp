#include "installer/place.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "installer/common.h"
#include "installer/placement_step.h"
#include "platform/elevation.h"
#include "installer/plugin_folder_claim.h"
#include "platform/folders.h"
#include "platform/fs.h"

namespace orvane::installer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNewInfix = ".orvane-new-";
constexpr std::string_view kOldInfix = ".orvane-old-";
constexpr std::string_view kProbePrefix = ".orvane-probe-";
constexpr std::size_t kReadBytes = 1 << 20;
constexpr unsigned kMaxHashThreads = 16;

std::string sibling_name(std::string_view name, std::string_view infix, std::string_view hex) {
  std::string out = ".";
  out += name;
  out += infix;
  out += hex;
  return out;
}

// Whether `raw` is exactly what swaps and uninstalls name a set-aside folder: the prefix, then
// 16 lower-case hex digits (random_hex), nothing else.
bool is_set_aside_name(std::string_view raw, std::string_view old_prefix) {
  if (!raw.starts_with(old_prefix)) return false;
  return is_random_hex(raw.substr(old_prefix.size()));
}

// The target's parent and its last name as text; nothing when either is missing or not Unicode.
std::optional<std::pair<fs::path, std::string>> parent_and_name(const fs::path& target) {
  const auto parent = target.parent_path();
  const auto name = target.filename();
  if (parent.empty() || name.empty()) return std::nullopt;
  auto text = platform::path_text(name);
  if (!text) return std::nullopt;
  return std::pair{parent, std::move(*text)};
}

// Moves a folder out of the way under a staging name, then deletes it. Deleting under the staging
// name means a crash half-way leaves remains that remove_stale_dirs deletes, never a partial
// folder it would take for a set-aside bundle and put back. When the rename fails the folder
// stays whole where it is (false).
bool discard_folder(const platform::Folder& parent, const std::string& folder, std::string_view name) {
  const auto hex = random_hex();
  if (!hex) return false;
  const auto doomed = sibling_name(name, kNewInfix, *hex);
  if (!parent.rename_folder(folder, parent, doomed)) return false;
  (void)parent.flush();
  placement_step(PlacementStep::discard);
  (void)parent.remove_tree(doomed);
  return true;
}

// What stands at `name` in a held folder, links not followed.
Result<FolderKind> kind_at(const platform::Folder& parent, const std::string& name) {
  const auto meta = parent.metadata(name);
  if (meta) return meta->type == platform::EntryType::directory ? FolderKind::Directory : FolderKind::Other;
  if (meta.error() == platform::FsError::not_found) return FolderKind::Missing;
  return fail(InstallerError::storage_error);
}

// Whether `name` in `parent` is still the folder held as `folder`.
bool names_folder(const platform::Folder& parent, const std::string& name, const platform::Folder& folder) {
  const auto there = parent.metadata(name);
  const auto held = folder.own_metadata();
  return there && held && there->type == platform::EntryType::directory && platform::same_object(*there, *held);
}

struct EvpCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

struct HashJob {
  const platform::Folder* folder;
  const std::string* name;
  std::uint64_t size;
  const std::string* sha256;
  const std::span<const std::uint8_t>* written;  // when known: the bytes to compare with
};

// Reads the file through and compares it with the bytes it was written from.
bool same_as_written(platform::ReadFile& file, std::span<const std::uint8_t> written, std::vector<std::uint8_t>& buffer) {
  std::uint64_t count = 0;
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return false;
    if (*n == 0) break;
    if (*n > written.size() - count) return false;
    if (std::memcmp(buffer.data(), written.data() + count, *n) != 0) return false;
    count += *n;
  }
  return count == written.size();
}

bool file_matches(const HashJob& job, std::vector<std::uint8_t>& buffer, EVP_MD_CTX* ctx) {
  auto file = job.folder->open_read(*job.name);
  if (!file) return false;
  if (auto meta = file->metadata(); !meta || meta->size != job.size) return false;
  if (job.written) return job.written->size() == job.size && same_as_written(*file, *job.written, buffer);
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) return false;
  std::uint64_t count = 0;
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return false;
    if (*n == 0) break;
    count += *n;
    if (count > job.size) return false;
    if (EVP_DigestUpdate(ctx, buffer.data(), *n) != 1) return false;
  }
  if (count != job.size) return false;
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1 || length != 32) return false;
  std::string hex;
  push_hex(hex, std::span<const std::uint8_t>(digest, length));
  return hex == *job.sha256;
}

// Hashes the files on a few threads; stops everyone at the first mismatch.
bool all_files_match(std::vector<HashJob>& jobs) {
  if (jobs.empty()) return true;
  // Largest first, so one big file does not start last.
  std::sort(jobs.begin(), jobs.end(), [](const HashJob& a, const HashJob& b) { return a.size > b.size; });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto worker = [&]() noexcept {
    try {
      std::vector<std::uint8_t> buffer(kReadBytes);
      std::unique_ptr<EVP_MD_CTX, EvpCtxFree> ctx(EVP_MD_CTX_new());
      if (!ctx) {
        failed = true;
        return;
      }
      while (!failed.load(std::memory_order_relaxed)) {
        const std::size_t i = next.fetch_add(1);
        if (i >= jobs.size()) return;
        if (!file_matches(jobs[i], buffer, ctx.get())) failed = true;
      }
    } catch (...) {
      failed = true;
    }
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const auto extra = std::min<std::size_t>({jobs.size(), hardware, kMaxHashThreads}) - 1;
  std::vector<std::thread> pool;
  try {
    for (std::size_t i = 0; i < extra; ++i) pool.emplace_back(worker);
  } catch (...) {
    // Fewer threads only makes it slower.
  }
  worker();
  for (auto& t : pool) t.join();
  return !failed;
}

}  // namespace

Result<fs::path> bundle_dir(const KnownProduct& product) {
  auto common = platform::program_files_common_folder();
  if (!common || common->empty()) return fail(InstallerError::storage_error);
  return *common / "VST3" / std::string(product.bundle);
}

Result<fs::path> setup_root_dir() {
  auto programs = platform::program_files_folder();
  if (!programs || programs->empty()) return fail(InstallerError::storage_error);
  return *programs / "Orvane Audio Labs";
}

Status check_plugin_folder(const KnownProduct& product) {
  if (!platform::running_elevated()) return {};
  const auto bundle = bundle_dir(product);
  const auto top = platform::program_files_common_folder();
  if (!bundle || !top) return fail(InstallerError::storage_error);
  if (!platform::folder_chain_trusted(bundle->parent_path(), *top)) return fail(InstallerError::storage_error);
  return {};
}

Status check_setup_root(const fs::path& setup_root) {
  if (!platform::running_elevated()) return {};
  const auto top = platform::program_files_folder();
  if (!top || !platform::folder_chain_trusted(setup_root, *top)) return fail(InstallerError::storage_error);
  return {};
}

Result<platform::Folder> open_plugin_folder(const fs::path& parent) {
  auto folder = platform::Folder::open_creating(parent);
  if (!folder) {
    return fail(folder.error() == platform::FsError::access_denied ? InstallerError::permission_denied
                                                                   : InstallerError::storage_error);
  }
  return std::move(*folder);
}

Result<StagingFolder> create_staging(const platform::Folder& parent, std::string_view name) {
  auto hex = random_hex();
  if (!hex) return fail(hex.error());
  auto staging_name = sibling_name(name, kNewInfix, *hex);
  auto folder = parent.create_folder(staging_name);
  if (!folder) {
    return fail(folder.error() == platform::FsError::access_denied ? InstallerError::permission_denied
                                                                   : InstallerError::storage_error);
  }
  placement_step(PlacementStep::staged);
  return StagingFolder{std::move(staging_name), std::move(*folder)};
}

Result<fs::path> create_staging_dir(const fs::path& parent, std::string_view name) {
  auto folder = open_plugin_folder(parent);
  if (!folder) return fail(folder.error());
  auto staging = create_staging(*folder, name);
  if (!staging) return fail(staging.error());
  return parent / staging->name;
}

void remove_stale_dirs(const fs::path& parent, std::string_view name) {
  if (const auto folder = platform::Folder::open(parent)) remove_stale_dirs(*folder, name);
}

void remove_stale_dirs(const platform::Folder& parent, std::string_view name) {
  const auto entries = parent.list();
  if (!entries) return;
  const auto new_prefix = sibling_name(name, kNewInfix, "");
  const auto old_prefix = sibling_name(name, kOldInfix, "");
  std::vector<std::string> stale;
  std::optional<std::string> newest_old;
  std::uint64_t newest_changed = 0;
  for (const auto& entry : *entries) {
    const std::string raw = platform::path_text_lossy(entry.name);
    if (!raw.starts_with(new_prefix) && !raw.starts_with(old_prefix)) continue;
    // Only real folders: a link of such a name is never followed, and is left alone.
    const auto own = parent.metadata(raw);
    if (!own || own->type != platform::EntryType::directory) continue;
    stale.push_back(raw);
    // Only a real folder under a name the engine itself gives is a candidate for putting back;
    // any other ".orvane-old-" folder is someone else's or a leftover, and goes.
    if (is_set_aside_name(raw, old_prefix) && (!newest_old || own->changed_ns > newest_changed)) {
      newest_old = raw;
      newest_changed = own->changed_ns;
    }
  }
  // A set-aside folder with no bundle folder is the only copy of the user's plug-in (a swap or
  // its rollback was interrupted): it goes back, it is not deleted.
  const std::string target(name);
  // When it cannot go back now, it stays for a later attempt.
  if (newest_old && kind_at(parent, target) == Result<FolderKind>(FolderKind::Missing)) {
    if (parent.rename_folder(*newest_old, parent, target)) (void)parent.flush();
    std::erase(stale, *newest_old);
  }
  // A set-aside copy is deleted under another name, so that its name always means a whole copy.
  for (const auto& folder : stale) {
    if (folder.starts_with(old_prefix)) {
      (void)discard_folder(parent, folder, name);
    } else {
      (void)parent.remove_tree(folder);
    }
  }
}

bool probe_writable(const fs::path& folder) {
  if (!platform::create_folders(folder)) return false;
  const auto hex = random_hex();
  if (!hex) return false;
  const auto probe = folder / (std::string(kProbePrefix) + *hex);
  const bool created = static_cast<bool>(platform::create_folder(probe));
  (void)platform::remove_empty_folder(probe);
  // Probes of runs cut off between the two steps go too: empty folders of exactly that name.
  if (created) {
    if (const auto entries = platform::list_folder(folder)) {
      for (const auto& entry : *entries) {
        if (entry.text && entry.text->starts_with(kProbePrefix) &&
            is_random_hex(std::string_view(*entry.text).substr(kProbePrefix.size()))) {
          (void)platform::remove_empty_folder(folder / entry.name);
        }
      }
    }
  }
  return created;
}

bool folder_in_use(const fs::path& folder) {
  std::vector<ListedFile> files;
  (void)list_folder_files(folder, "", files);
  for (const auto& file : files) {
    if (platform::file_held(file.path)) return true;
  }
  return false;
}

Status list_folder_files(const fs::path& folder, std::string_view prefix, std::vector<ListedFile>& out) {
  const auto entries = platform::list_folder(folder);
  if (!entries) return fail(InstallerError::verify_failed);
  for (const auto& entry : *entries) {
    if (!entry.text) return fail(InstallerError::verify_failed);
    auto full = folder / entry.name;
    const auto meta = platform::metadata_no_follow(full);
    if (!meta) return fail(InstallerError::verify_failed);
    std::string relative = prefix.empty() ? *entry.text : std::string(prefix) + "/" + *entry.text;
    if (meta->type == platform::EntryType::link) return fail(InstallerError::verify_failed);
    if (meta->type == platform::EntryType::directory) {
      if (auto r = list_folder_files(full, relative, out); !r) return r;
    } else {
      out.push_back({std::move(relative), std::move(full)});
    }
  }
  return {};
}

Result<FolderKind> folder_kind(const fs::path& path) {
  const auto meta = platform::metadata_no_follow(path);
  if (meta) return meta->type == platform::EntryType::directory ? FolderKind::Directory : FolderKind::Other;
  if (meta.error() == platform::FsError::not_found) return FolderKind::Missing;
  return fail(InstallerError::storage_error);
}

Status rename_or_in_use(const fs::path& from, const fs::path& to) {
  if (!platform::rename_folder(from, to)) return fail(InstallerError::in_use);
  return {};
}

Status swap_into_place(const fs::path& staging, const fs::path& target, bool replace, const Manifest& manifest,
                       Staged staged) {
  const auto split = parent_and_name(target);
  if (!split) return fail(InstallerError::storage_error);
  const auto& [parent, name] = *split;
  const auto folder = platform::Folder::open(parent);
  if (!folder) {
    // Nothing at the target, and the staged folder cannot be moved there.
    return fail(folder.error() == platform::FsError::not_found ? InstallerError::in_use : InstallerError::storage_error);
  }
  // A staged folder elsewhere, or missing, cannot be renamed into place; its flush fails first.
  StagingFolder held_staging{platform::path_text_lossy(staging.filename()), {}};
  if (staging.parent_path() == parent) {
    if (auto held = folder->open_folder(held_staging.name)) held_staging.folder = std::move(*held);
  }
  return swap_into_place(*folder, held_staging, name, replace, manifest, staged);
}

Status swap_into_place(const platform::Folder& parent, const StagingFolder& staging, std::string_view name,
                       bool replace, const Manifest& manifest, Staged staged, const WrittenContents* written) {
  const std::string target(name);
  const auto kind = kind_at(parent, target);
  if (!kind) return fail(kind.error());
  if (*kind == FolderKind::Other || (*kind == FolderKind::Directory && !replace)) {
    return fail(InstallerError::foreign_install);
  }
  // The new files reach the disk before the folder takes the bundle's name, so a crash never
  // leaves a bundle folder with missing contents.
  placement_step(PlacementStep::flush);
  if (staged == Staged::unflushed && !staging.folder.flush_tree()) return fail(InstallerError::storage_error);

  std::optional<std::string> set_aside;
  if (*kind == FolderKind::Directory) {
    auto hex = random_hex();
    if (!hex) return fail(hex.error());
    auto aside = sibling_name(name, kOldInfix, *hex);
    if (!parent.rename_folder(target, parent, aside)) return fail(InstallerError::in_use);
    set_aside = std::move(aside);
  }
  placement_step(PlacementStep::rename);
  // Only the folder that was filled takes the bundle's name, not whatever took its name meanwhile.
  Status moved;
  if (!names_folder(parent, staging.name, staging.folder)) {
    moved = fail(InstallerError::storage_error);
  } else if (!parent.rename_own_folder(staging.name, parent, target)) {  // the old bundle was checked above
    moved = fail(InstallerError::in_use);
  }
  if (!moved) {
    if (set_aside) (void)parent.rename_folder(*set_aside, parent, target);
    (void)parent.flush();
    return moved;
  }
  (void)parent.flush();

  placement_step(PlacementStep::verify);
  Status verified = fail(InstallerError::verify_failed);
  if (names_folder(parent, target, staging.folder)) {
    if (const auto placed = parent.open_folder(target)) verified = verify_folder(*placed, manifest, false, written);
  }
  if (verified) {
    if (set_aside) (void)discard_folder(parent, *set_aside, name);
    return {};
  }
  // Renames only until the previous bundle is back; the rejected one is deleted afterwards.
  std::optional<std::string> rejected;
  if (const auto hex = random_hex()) {
    auto doomed = sibling_name(name, kNewInfix, *hex);
    if (parent.rename_folder(target, parent, doomed)) rejected = std::move(doomed);
  }
  if (!rejected) (void)parent.remove_tree(target);
  if (set_aside) (void)parent.rename_folder(*set_aside, parent, target);
  (void)parent.flush();
  if (rejected) (void)parent.remove_tree(*rejected);
  return verified;
}

void discard_staging(const platform::Folder& parent, const StagingFolder& staging) {
  if (names_folder(parent, staging.name, staging.folder)) (void)parent.remove_tree(staging.name);
}

std::optional<SetupInstall> detect_setup_install(const KnownProduct& product) {
  auto install = setup_install_info(product);
  if (!install) return std::nullopt;
  const auto bundle = bundle_dir(product);
  if (!bundle) return std::nullopt;
  const auto meta = platform::metadata_follow(*bundle);
  if (!meta || meta->type != platform::EntryType::directory) return std::nullopt;
  return install;
}

ManifestFileIndex manifest_file_index(const std::vector<FileEntry>& files, std::string_view prefix) {
  ManifestFileIndex index;
  index.reserve(files.size());
  for (const auto& file : files) {
    const std::string_view path = file.path;
    index.insert_or_assign(std::string(path.substr(std::min(prefix.size(), path.size()))),
                           std::pair{file.size, file.sha256});
  }
  return index;
}

Status verify_folder(const fs::path& folder, const Manifest& manifest, bool lenient, const WrittenContents* written) {
  const auto held = platform::Folder::open(folder);
  if (!held) return fail(InstallerError::verify_failed);
  return verify_folder(*held, manifest, lenient, written);
}

namespace {

// A file below a held folder: its relative name, the held folder it is in, and its own name.
struct HeldFile {
  std::string relative;
  const platform::Folder* folder;
  std::string name;
};

// Like list_folder_files, through held folders; `folders` keeps every sub-folder open.
Status list_held_files(const platform::Folder& folder, std::string_view prefix, std::deque<platform::Folder>& folders,
                       std::vector<HeldFile>& out) {
  const auto entries = folder.list();
  if (!entries) return fail(InstallerError::verify_failed);
  for (const auto& entry : *entries) {
    if (!entry.text) return fail(InstallerError::verify_failed);
    const auto meta = folder.metadata(*entry.text);
    if (!meta) return fail(InstallerError::verify_failed);
    std::string relative = prefix.empty() ? *entry.text : std::string(prefix) + "/" + *entry.text;
    if (meta->type == platform::EntryType::link) return fail(InstallerError::verify_failed);
    if (meta->type == platform::EntryType::directory) {
      auto sub = folder.open_folder(*entry.text);
      if (!sub) return fail(InstallerError::verify_failed);
      folders.push_back(std::move(*sub));
      if (auto r = list_held_files(folders.back(), relative, folders, out); !r) return r;
    } else {
      out.push_back({std::move(relative), &folder, *entry.text});
    }
  }
  return {};
}

}  // namespace

Status verify_folder(const platform::Folder& folder, const Manifest& manifest, bool lenient,
                     const WrittenContents* written) {
  auto index = manifest_file_index(manifest.files, manifest.install.root + "/");
  std::deque<platform::Folder> folders;
  std::vector<HeldFile> listed;
  if (auto r = list_held_files(folder, "", folders, listed); !r) return r;
  // Names first (cheap), contents after; only the outcome matters, not which difference is found first.
  std::vector<std::pair<const HeldFile*, ManifestFileIndex::node_type>> found;
  found.reserve(listed.size());
  for (const auto& file : listed) {
    auto node = index.extract(file.relative);
    if (node.empty()) {
      if (!lenient) return fail(InstallerError::verify_failed);
      continue;
    }
    found.emplace_back(&file, std::move(node));
  }
  if (!index.empty()) return fail(InstallerError::verify_failed);
  std::vector<HashJob> jobs;
  jobs.reserve(found.size());
  for (const auto& [file, node] : found) {
    const std::span<const std::uint8_t>* known = nullptr;
    if (written) {
      if (const auto it = written->find(file->relative); it != written->end()) known = &it->second;
    }
    jobs.push_back({file->folder, &file->name, node.mapped().first, &node.mapped().second, known});
  }
  if (!all_files_match(jobs)) return fail(InstallerError::verify_failed);
  return {};
}

Status uninstall_files(std::string_view product_id) {
  const KnownProduct* product = find_product(product_id);
  if (product == nullptr) return fail(InstallerError::unknown_product);
  if (auto trusted = check_plugin_folder(*product); !trusted) return trusted;
  const auto claim = claim_plugin_folder(product->id);
  if (!claim) return fail(claim.error());
  if (detect_setup_install(*product)) return run_uninstaller(*product);
  const auto bundle = bundle_dir(*product);
  if (!bundle) return fail(bundle.error());
  if (const auto split = parent_and_name(*bundle)) remove_stale_dirs(split->first, split->second);
  return remove_bundle_folder(*bundle);
}

Status remove_bundle_folder(const fs::path& bundle) {
  const auto split = parent_and_name(bundle);
  if (!split) return fail(InstallerError::storage_error);
  const auto& [parent_path, name] = *split;
  // Every step below goes through the plug-in folder, opened once without following a link.
  const auto parent = platform::Folder::open(parent_path);
  if (!parent) {
    if (parent.error() == platform::FsError::not_found) return {};
    return fail(InstallerError::storage_error);
  }
  const auto kind = kind_at(*parent, name);
  if (!kind) return fail(kind.error());
  switch (*kind) {
    case FolderKind::Missing: return {};
    case FolderKind::Other: return fail(InstallerError::foreign_install);
    case FolderKind::Directory: break;
  }
  auto hex = random_hex();
  if (!hex) return fail(hex.error());
  const auto aside = sibling_name(name, kOldInfix, *hex);
  if (!parent->rename_folder(name, *parent, aside)) return fail(InstallerError::in_use);
  (void)parent->flush();
  if (!discard_folder(*parent, aside, name)) {
    // Whole again under its own name, rather than a set-aside copy that the next install would
    // put back for a product that is no longer recorded.
    (void)parent->rename_folder(aside, *parent, name);
    (void)parent->flush();
    return fail(InstallerError::in_use);
  }
  return {};
}

}  // namespace orvane::installer
