#pragma once
// Placing a product's plug-in bundle in the common VST3 folder: staging, swap with verification and
// rollback, verification against the manifest, removal on uninstall, and telling a setup program's
// installation apart. The file system is the only state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "installer/catalog.h"
#include "installer/error.h"
#include "installer/setup/windows.h"
#include "installer/signed_manifest.h"
#include "platform/fs.h"

namespace orvane::installer {

enum class FolderKind { Missing, Directory, Other };

// A file below a listed folder: its relative name (folder names and file name joined by '/') and full path.
struct ListedFile {
  std::string relative;
  std::filesystem::path path;
};

// Relative path inside the bundle -> the bytes the installed file was written from, whose SHA-256
// was found to match the manifest's from this very memory. Verifying such a file compares what is
// on disk with them instead of hashing it again; both prove the same digest.
using WrittenContents = std::unordered_map<std::string, std::span<const std::uint8_t>>;

// Relative path inside the bundle -> (size, sha256).
using ManifestFileIndex = std::unordered_map<std::string, std::pair<std::uint64_t, std::string>>;

// <common program files>/VST3/<bundle>.
Result<std::filesystem::path> bundle_dir(const KnownProduct& product);
// <program files>/Orvane Audio Labs.
Result<std::filesystem::path> setup_root_dir();

// With administrator rights, work happens only in folders that nobody but the administrator can
// change: in one that others may write, whatever is placed or started could be swapped under it.
// The plug-in folder and its parents up to the common program files folder, and the setup root
// and its parents up to the program files folder, must pass folder_chain_trusted; storage_error
// when they do not. Without those rights there is nothing to check.
Status check_plugin_folder(const KnownProduct& product);
Status check_setup_root(const std::filesystem::path& setup_root);

// A new, empty ".<name>.orvane-new-<hex>" folder in `parent` (created when missing).
Result<std::filesystem::path> create_staging_dir(const std::filesystem::path& parent, std::string_view name);

// Clears the remains of an interrupted install, swap or uninstall next to the bundle folder. When the
// bundle folder itself is missing, the newest set-aside copy of it (named exactly as the engine
// names one) is put back instead of being deleted.
void remove_stale_dirs(const std::filesystem::path& parent, std::string_view name);

// Whether a folder can be created inside `folder` (which is created when missing).
bool probe_writable(const std::filesystem::path& folder);

// Whether any file below `folder` is held open by someone else; false for a missing folder.
bool folder_in_use(const std::filesystem::path& folder);

// Appends every file below `folder`; a link anywhere, an unreadable entry or a name that is not
// Unicode gives verify_failed (what was appended before stays).
Status list_folder_files(const std::filesystem::path& folder, std::string_view prefix, std::vector<ListedFile>& out);

// What stands at `path`, links not followed.
Result<FolderKind> folder_kind(const std::filesystem::path& path);

// Whether the staging folder's files and folders are already flushed to disk (extract_package
// flushes what it writes); if not, the swap flushes them first.
enum class Staged { unflushed, flushed };

// Moves the staged bundle to `target`, replacing an existing bundle folder only when `replace`
// is set, and verifies it strictly; on failure the previous bundle is back at `target`.
Status swap_into_place(const std::filesystem::path& staging, const std::filesystem::path& target, bool replace,
                       const Manifest& manifest, Staged staged = Staged::unflushed);

// Renames within one parent folder; every failure is in_use.
Status rename_or_in_use(const std::filesystem::path& from, const std::filesystem::path& to);

// The product's setup-program installation, when its entry is valid and its bundle folder exists.
std::optional<SetupInstall> detect_setup_install(const KnownProduct& product);

// Checks every manifest file's size and SHA-256; strict also refuses files the manifest lacks.
// Files in `written` are read and compared with those bytes instead of hashed.
Status verify_folder(const std::filesystem::path& folder, const Manifest& manifest, bool lenient,
                     const WrittenContents* written = nullptr);

ManifestFileIndex manifest_file_index(const std::vector<FileEntry>& files, std::string_view prefix);

// Removes the product's bundle folder, or runs its setup program's uninstaller.
Status uninstall_files(std::string_view product_id);

// Removes a real bundle folder: moved aside first (in_use when that fails, nothing removed), then
// deleted under a discard name. Missing: success; anything but a real folder: foreign_install.
Status remove_bundle_folder(const std::filesystem::path& bundle);

// ---- The same steps through held folders --------------------------------------------------
// An installation opens the plug-in folder once, without following a link anywhere on its path,
// and does every later step relative to it and to the staging folder it made there, so nothing
// renamed or swapped for a link meanwhile can send a file or a removal anywhere else.

// The plug-in folder (the bundle folder's parent), made when missing. permission_denied when the
// system refuses access, storage_error otherwise (a link on the way included).
Result<platform::Folder> open_plugin_folder(const std::filesystem::path& parent);

// A staging folder made inside the plug-in folder, and held open.
struct StagingFolder {
  std::string name;  // ".<bundle>.orvane-new-<hex>"
  platform::Folder folder;
};
Result<StagingFolder> create_staging(const platform::Folder& parent, std::string_view name);
void remove_stale_dirs(const platform::Folder& parent, std::string_view name);
// Refuses (storage_error) when the staging name no longer names the held staging folder.
Status swap_into_place(const platform::Folder& parent, const StagingFolder& staging, std::string_view name,
                       bool replace, const Manifest& manifest, Staged staged = Staged::unflushed,
                       const WrittenContents* written = nullptr);
// Removes the staging folder, but only while its name still names it.
void discard_staging(const platform::Folder& parent, const StagingFolder& staging);
Status verify_folder(const platform::Folder& folder, const Manifest& manifest, bool lenient,
                     const WrittenContents* written = nullptr);

}  // namespace orvane::installer
