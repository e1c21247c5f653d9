#include "installer/worker.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "installer/archive.h"
#include "installer/catalog.h"
#include "installer/download.h"
#include "installer/hashing.h"
#include "installer/helper.h"
#include "installer/installed.h"
#include "installer/intent.h"
#include "installer/package_install.h"
#include "installer/place.h"
#include "installer/placement_recovery.h"
#include "installer/test_hooks.h"
#include "platform/durable_file.h"
#include "platform/fs.h"

namespace orvane::installer {

namespace {

namespace fs = std::filesystem;

// Workers of one package share its file names. A cancelled worker may still be on its way to
// its next cancel point when a new task for the same package starts; the new one waits for it.
class PackageLocks {
 public:
  std::shared_ptr<std::mutex> get(const std::string& sha256) {
    std::lock_guard lock(mutex_);
    auto& slot = locks_[sha256];
    if (auto held = slot.lock()) return held;
    auto fresh = std::make_shared<std::mutex>();
    slot = fresh;
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

PackageLocks& package_locks() {
  static PackageLocks locks;
  return locks;
}

void set_status(const Engine& engine, const std::string& id, TaskStatus status, std::optional<std::uint64_t> received = {}) {
  engine.update(id, [&](Task& t) {
    t.status = status;
    if (received) t.received_bytes = *received;
    if (status == TaskStatus::verifying) t.speed_bytes_per_sec = 0;
  });
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool is_regular_of_size(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  const auto status = fs::status(path, ec);  // links followed
  if (ec || !fs::is_regular_file(status)) return false;
  const auto actual = fs::file_size(path, ec);
  return !ec && actual == size;
}

}  // namespace

std::uint64_t SpeedMeter::report(std::uint64_t received, Clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - last_time_).count();
  if (elapsed >= 0.4) {
    const double sample = static_cast<double>(received > last_count_ ? received - last_count_ : 0) / elapsed;
    speed_ = speed_ == 0.0 ? sample : 0.4 * sample + 0.6 * speed_;
    last_time_ = now;
    last_count_ = received;
  }
  if (!(speed_ > 0.0)) return 0;
  if (speed_ >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(speed_);
}

void task_worker(WorkerJob job) {
  const auto outcome =
      run_task(job.engine, job.task_id, job.paths, job.manifest, job.manifest_text, job.url, job.cancel);
  job.engine.finish(job.task_id, outcome);
}

Status run_task(const Engine& engine, const std::string& task_id, const StoragePaths& paths, const Manifest& manifest,
                std::string_view manifest_text, std::string_view url, const CancelFlag& cancel) {
  const auto package_lock = package_locks().get(manifest.package.sha256);
  std::lock_guard hold(*package_lock);

  const fs::path part = paths.downloads_dir / (manifest.package.sha256 + ".part");
  const fs::path package = paths.downloads_dir / (manifest.package.sha256 + ".orvanepkg");
  if (!platform::create_private_folders(paths.downloads_dir)) return fail(InstallerError::storage_error);

  std::optional<PackageBytes> hashed;
  if (is_regular_of_size(package, manifest.package.size)) {
    set_status(engine, task_id, TaskStatus::verifying, manifest.package.size);
    // Read into memory while hashing, so the install uses the very bytes that matched instead of
    // reading and hashing the file a second time. A file that changed its size meanwhile is not
    // the package either.
    auto bytes = read_package(package, manifest.package.size, cancel.get(), &manifest);
    if (!bytes && bytes.error() != InstallerError::size_mismatch) return fail(bytes.error());
    if (!bytes || bytes->sha256() != manifest.package.sha256) {
      remove_quietly(package);
      return fail(InstallerError::hash_mismatch);
    }
    hashed.emplace(std::move(*bytes));
  } else {
    set_status(engine, task_id, TaskStatus::downloading);
    SpeedMeter meter(SpeedMeter::Clock::now());
    const DownloadProgress progress = [&](std::uint64_t received) {
      const auto speed = meter.report(received, SpeedMeter::Clock::now());
      engine.update(task_id, [&](Task& t) {
        t.received_bytes = received;
        t.speed_bytes_per_sec = speed;
      });
    };
    // The part file is hashed while it is written; one found complete is hashed from the file.
    FileHashFollower follower;
    follower.keep_copy(manifest.package.size);
    if (auto ok = download(url, part, manifest.package.size, *cancel, progress, default_download_options(), &follower);
        !ok) {
      return ok;
    }
    set_status(engine, task_id, TaskStatus::verifying);
    // The archive is checked in memory while the hash catches up; it goes before the copy does.
    // The hash has kept pace with the download, so it needs no more than the one core it has.
    auto check = ArchiveCheck::start(follower.whole_copy(), manifest, ArchiveCheck::Cores::all);
    auto digest = follower.started() ? follower.finish(manifest.package.size, *cancel) : sha256_file(part, *cancel);
    if (!digest) return fail(digest.error());
    if (*digest != manifest.package.sha256) {
      remove_quietly(part);
      return fail(InstallerError::hash_mismatch);
    }
    if (!platform::rename_file_replacing(part, package)) return fail(InstallerError::storage_error);
    // The very bytes just hashed: reading the file back would only hash them a second time.
    if (auto copy = follower.take_copy()) {
      hashed.emplace(std::move(copy), manifest.package.size, *digest, std::move(check));
    }
  }

  if (cancel->load()) return fail(InstallerError::cancelled);
  test_hooks::before_installing(task_id);
  // A cancel that lands between the look above and this step must not be overtaken by an install.
  if (!engine.set_installing(task_id)) return fail(InstallerError::cancelled);

  const auto outcome =
      install_product(engine, task_id, paths.data_dir, manifest, manifest_text, package, std::move(hashed));
  if (outcome || outcome.error() == InstallerError::size_mismatch || outcome.error() == InstallerError::hash_mismatch ||
      outcome.error() == InstallerError::archive_rejected) {
    remove_quietly(package);
  }
  return outcome;
}

Status install_product(const Engine& engine, const std::string& task_id, const fs::path& data_dir,
                       const Manifest& manifest, std::string_view manifest_text, const fs::path& package_file,
                       std::optional<PackageBytes> hashed) {
  const KnownProduct* product = find_product(manifest.product);
  if (!product) return fail(InstallerError::unknown_product);
  const bool setup_program = manifest.format == "installer";
  // An installation cut off before its record is finished or undone before this one begins.
  const auto claim = PlacementClaim::wait();
  const auto unfinished = settle_placement(claim, data_dir, Removal::in_process_only);
  // What is left of the engine's own placement is replaced like an installed bundle.
  const bool replace =
      load_installed(data_dir).contains(std::string(product->id)) || unfinished == Unfinished::stale_bundle;
  auto bundle = bundle_dir(*product);
  if (!bundle) return fail(bundle.error());
  const fs::path vst3 = bundle->parent_path();
  if (vst3.empty() || vst3 == *bundle) return fail(InstallerError::storage_error);

  const bool in_process = !setup_program && probe_writable(vst3);
  // Written down right before anything is placed. A folder that stands there without a record is
  // refused by the placement and never becomes the subject of an intent.
  bool noted = false;
  const auto note = [&]() -> Status {
    if (setup_program || !(replace || folder_kind(*bundle) == Result<FolderKind>(FolderKind::Missing))) return {};
    if (auto written = write_intent(data_dir, placement_intent(manifest, *bundle)); !written) return written;
    noted = true;
    return {};
  };
  // After a failure: what this installation may have placed is recorded or removed, as the
  // next run would; a folder that was found in the way is not its own.
  const auto settle_failure = [&](const Status& failed) {
    if (!noted) return;
    if (failed.error() == InstallerError::foreign_install) {
      remove_intent(data_dir);
    } else {
      (void)settle_placement(claim, data_dir, in_process ? Removal::in_process_only : Removal::helper_allowed);
    }
  };
  // The package stays in memory up to the check below, which compares the files with it.
  std::optional<PackageBytes> installed_from;
  WrittenContents written;
  if (in_process) {
    auto bytes =
        hashed ? Result<PackageBytes>(std::move(*hashed)) : read_package(package_file, manifest.package.size, nullptr, &manifest);
    hashed.reset();
    if (!bytes) return fail(bytes.error());
    if (auto ok = note(); !ok) return ok;
    const InstallProgress progress = [&](float f) { engine.update(task_id, [&](Task& t) { t.install_progress = f; }); };
    if (auto ok = install_package(*bytes, manifest, replace, progress, &written); !ok) {
      settle_failure(ok);
      return ok;
    }
    installed_from = std::move(*bytes);
  } else {
    hashed.reset();  // the helper reads the file itself
    engine.update(task_id, [](Task& t) { t.install_progress = 0.2f; });
    if (!platform::create_private_folders(data_dir)) return fail(InstallerError::storage_error);
    auto manifest_hex = random_hex();
    if (!manifest_hex) return fail(InstallerError::storage_error);
    auto result_hex = random_hex();
    if (!result_hex) return fail(result_hex.error());
    const fs::path manifest_file = data_dir / ("helper-" + *manifest_hex + ".manifest");
    const fs::path result_file = data_dir / ("helper-" + *result_hex + ".result");
    if (!platform::write_file_flushed(manifest_file, manifest_text)) {
      remove_quietly(manifest_file);
      return fail(InstallerError::storage_error);
    }
    if (auto ok = note(); !ok) {
      remove_quietly(manifest_file);
      return ok;
    }
    const auto ran = run_helper_install(package_file, manifest_file, result_file, replace);
    remove_quietly(manifest_file);
    if (!ran) {
      // A helper that ended abnormally (killed, say) may have placed the bundle all the same.
      settle_failure(ran);
      return ran;
    }
    if (setup_program) {
      return verify_folder(*bundle, manifest, true) ? Status{} : fail(InstallerError::setup_mismatch);
    }
  }

  auto verified = verify_folder(*bundle, manifest, false, installed_from ? &written : nullptr);
  installed_from.reset();
  if (!verified) {
    settle_failure(verified);
    return verified;
  }
  auto recorded = record_install(data_dir, std::string(product->id), Record{manifest.version, unix_now()});
  // A fresh bundle without its record would be nobody's: not listed, every reinstall refused as
  // foreign, no uninstall. It goes again, so the computer is as before the task. (The intent
  // stays: the next run finds the bundle gone, or a replaced one to record.)
  if (!recorded && !replace) remove_unrecorded_bundle(*product, *bundle, data_dir, in_process);
  if (recorded && noted) remove_intent(data_dir);
  return recorded;
}

}  // namespace orvane::installer
