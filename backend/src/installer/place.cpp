#include "installer/place.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "installer/common.h"
#include "platform/folders.h"
#include "platform/fs.h"

namespace orvane::installer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNewInfix = ".orvane-new-";
constexpr std::string_view kOldInfix = ".orvane-old-";
constexpr std::string_view kProbePrefix = ".orvane-probe-";
constexpr std::size_t kReadBytes = 1 << 20;
constexpr unsigned kMaxHashThreads = 8;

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
  const auto hex = raw.substr(old_prefix.size());
  return hex.size() == 16 && hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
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
// folder it would take for a set-aside bundle and put back.
void discard_folder(const fs::path& folder, const fs::path& parent, std::string_view name) {
  if (const auto hex = random_hex()) {
    const auto doomed = parent / sibling_name(name, kNewInfix, *hex);
    if (platform::rename_folder(folder, doomed)) {
      (void)platform::flush_path(parent);
      (void)platform::remove_tree(doomed);
      return;
    }
  }
  (void)platform::remove_tree(folder);
}

struct EvpCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

struct HashJob {
  const fs::path* path;
  std::uint64_t size;
  const std::string* sha256;
};

bool file_matches(const HashJob& job, std::vector<std::uint8_t>& buffer, EVP_MD_CTX* ctx) {
  auto file = platform::open_read(*job.path);
  if (!file) return false;
  if (auto meta = file->metadata(); !meta || meta->size != job.size) return false;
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

Result<fs::path> create_staging_dir(const fs::path& parent, std::string_view name) {
  const auto creation_error = [](platform::FsError error) {
    return fail(error == platform::FsError::access_denied ? InstallerError::permission_denied
                                                          : InstallerError::storage_error);
  };
  if (auto made = platform::create_folders(parent); !made) return creation_error(made.error());
  auto hex = random_hex();
  if (!hex) return fail(hex.error());
  auto staging = parent / sibling_name(name, kNewInfix, *hex);
  if (auto made = platform::create_folder(staging); !made) return creation_error(made.error());
  return staging;
}

void remove_stale_dirs(const fs::path& parent, std::string_view name) {
  const auto entries = platform::list_folder(parent);
  if (!entries) return;
  const auto new_prefix = sibling_name(name, kNewInfix, "");
  const auto old_prefix = sibling_name(name, kOldInfix, "");
  std::vector<fs::path> stale;
  std::optional<fs::path> newest_old;
  std::uint64_t newest_changed = 0;
  for (const auto& entry : *entries) {
    const std::string raw = platform::path_text_lossy(entry.name);
    if (!raw.starts_with(new_prefix) && !raw.starts_with(old_prefix)) continue;
    const auto path = parent / entry.name;
    const auto meta = platform::metadata_follow(path);
    if (!meta || meta->type != platform::EntryType::directory) continue;
    stale.push_back(path);
    // Only a real folder under a name the engine itself gives is a candidate for putting back;
    // any other ".orvane-old-" folder is someone else's or a leftover, and goes.
    const auto own = platform::metadata_no_follow(path);
    if (is_set_aside_name(raw, old_prefix) && own && own->type == platform::EntryType::directory &&
        (!newest_old || own->changed_ns > newest_changed)) {
      newest_old = path;
      newest_changed = own->changed_ns;
    }
  }
  // A set-aside folder with no bundle folder is the only copy of the user's plug-in (a swap or
  // its rollback was interrupted): it goes back, it is not deleted.
  const auto target = parent / std::string(name);
  // When it cannot go back now, it stays for a later attempt.
  if (newest_old && folder_kind(target) == Result<FolderKind>(FolderKind::Missing)) {
    if (platform::rename_folder(*newest_old, target)) (void)platform::flush_path(parent);
    std::erase(stale, *newest_old);
  }
  for (const auto& path : stale) (void)platform::remove_tree(path);
}

bool probe_writable(const fs::path& folder) {
  if (!platform::create_folders(folder)) return false;
  const auto hex = random_hex();
  if (!hex) return false;
  const auto probe = folder / (std::string(kProbePrefix) + *hex);
  const bool created = static_cast<bool>(platform::create_folder(probe));
  (void)platform::remove_empty_folder(probe);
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
  const auto kind = folder_kind(target);
  if (!kind) return fail(kind.error());
  if (*kind == FolderKind::Other || (*kind == FolderKind::Directory && !replace)) {
    return fail(InstallerError::foreign_install);
  }
  // The new files reach the disk before the folder takes the bundle's name, so a crash never
  // leaves a bundle folder with missing contents.
  if (staged == Staged::unflushed && !platform::flush_tree(staging)) return fail(InstallerError::storage_error);

  std::optional<fs::path> set_aside;
  if (*kind == FolderKind::Directory) {
    auto hex = random_hex();
    if (!hex) return fail(hex.error());
    auto aside = parent / sibling_name(name, kOldInfix, *hex);
    if (auto moved = rename_or_in_use(target, aside); !moved) return moved;
    set_aside = std::move(aside);
  }
  if (auto moved = rename_or_in_use(staging, target); !moved) {
    if (set_aside) (void)platform::rename_folder(*set_aside, target);
    (void)platform::flush_path(parent);
    return moved;
  }
  (void)platform::flush_path(parent);

  auto verified = verify_folder(target, manifest, false);
  if (verified) {
    if (set_aside) (void)platform::remove_tree(*set_aside);
    return {};
  }
  // Renames only until the previous bundle is back; the rejected one is deleted afterwards.
  std::optional<fs::path> rejected;
  if (const auto hex = random_hex()) {
    auto doomed = parent / sibling_name(name, kNewInfix, *hex);
    if (platform::rename_folder(target, doomed)) rejected = std::move(doomed);
  }
  if (!rejected) (void)platform::remove_tree(target);
  if (set_aside) (void)platform::rename_folder(*set_aside, target);
  (void)platform::flush_path(parent);
  if (rejected) (void)platform::remove_tree(*rejected);
  return verified;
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

Status verify_folder(const fs::path& folder, const Manifest& manifest, bool lenient) {
  auto index = manifest_file_index(manifest.files, manifest.install.root + "/");
  std::vector<ListedFile> listed;
  if (auto r = list_folder_files(folder, "", listed); !r) return r;
  // Names first (cheap), contents after; only the outcome matters, not which difference is found first.
  std::vector<std::pair<const ListedFile*, ManifestFileIndex::node_type>> found;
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
  for (const auto& [file, node] : found) jobs.push_back({&file->path, node.mapped().first, &node.mapped().second});
  if (!all_files_match(jobs)) return fail(InstallerError::verify_failed);
  return {};
}

Status uninstall_files(std::string_view product_id) {
  const KnownProduct* product = find_product(product_id);
  if (product == nullptr) return fail(InstallerError::unknown_product);
  if (detect_setup_install(*product)) return run_uninstaller(*product);
  const auto bundle = bundle_dir(*product);
  if (!bundle) return fail(bundle.error());
  if (const auto split = parent_and_name(*bundle)) remove_stale_dirs(split->first, split->second);
  return remove_bundle_folder(*bundle);
}

Status remove_bundle_folder(const fs::path& bundle) {
  const auto kind = folder_kind(bundle);
  if (!kind) return fail(kind.error());
  switch (*kind) {
    case FolderKind::Missing: return {};
    case FolderKind::Other: return fail(InstallerError::foreign_install);
    case FolderKind::Directory: break;
  }
  const auto split = parent_and_name(bundle);
  if (!split) return fail(InstallerError::storage_error);
  const auto& [parent, name] = *split;
  auto hex = random_hex();
  if (!hex) return fail(hex.error());
  const auto aside = parent / sibling_name(name, kOldInfix, *hex);
  if (auto moved = rename_or_in_use(bundle, aside); !moved) return moved;
  (void)platform::flush_path(parent);
  discard_folder(aside, parent, name);
  return {};
}

}  // namespace orvane::installer
