// SHA-256 through OpenSSL: of a file read in large blocks through one buffer, of bytes fed piece
// by piece, and of a file followed while it is written.
#include "installer/hashing.h"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "installer/common.h"

namespace orvane::installer {
namespace {

constexpr std::size_t kBlockBytes = 262'144;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path, const std::atomic<bool>& cancel) {
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);  // reads go straight into our block
  in.open(path, std::ios::binary);
  if (!in.is_open()) return fail(InstallerError::storage_error);

  Sha256 sha;
  std::vector<char> block(kBlockBytes);
  while (true) {
    if (cancel.load()) return fail(InstallerError::cancelled);
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    if (in.bad()) return fail(InstallerError::storage_error);
    if (got == 0) break;
    sha.update({reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::size_t>(got)});
    if (in.eof()) break;
  }
  auto hex = sha.finish();
  if (!hex) return fail(InstallerError::storage_error);
  return std::move(*hex);
}

// ---- Sha256 ---------------------------------------------------------------------------------

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { reset(); }

Sha256::~Sha256() = default;

void Sha256::reset() noexcept {
  ok_ = context_->ctx && EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::update(std::span<const std::uint8_t> bytes) noexcept {
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Sha256::finish() noexcept {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  const bool done = ok_ && EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &size) == 1 && size == 32;
  reset();
  if (!done) return std::nullopt;
  try {
    return to_hex(std::span<const std::uint8_t>(digest.data(), size));
  } catch (...) {
    return std::nullopt;
  }
}

// ---- FileHashFollower -----------------------------------------------------------------------

FileHashFollower::~FileHashFollower() { stop(); }

bool FileHashFollower::start(const std::filesystem::path& path, std::uint64_t available) noexcept {
  stop();
  try {
    auto opened = platform::open_read(path);
    if (!opened) return false;
    file_.emplace(std::move(*opened));
  } catch (...) {
    return false;
  }
  sha_.reset();
  {
    std::lock_guard lock(mutex_);
    available_ = available;
    hashed_ = 0;
    stopping_ = false;
    failed_ = false;
    draining_ = false;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    file_.reset();
    return false;
  }
  return true;
}

void FileHashFollower::advance(std::uint64_t available) noexcept {
  if (!thread_.joinable()) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    available_ = available;
    // A whole block at a time: the writer reports every 64 KiB, and waking the thread for each
    // would cost more than the hashing.
    wake = idle_ && available_ - hashed_ >= kBlockBytes;
  }
  if (wake) changed_.notify_all();
}

void FileHashFollower::stop() noexcept {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  file_.reset();
}

void FileHashFollower::run() noexcept {
  std::vector<std::uint8_t> block;
  try {
    block.resize(kBlockBytes);
  } catch (...) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
    return;
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    idle_ = true;
    changed_.wait(lock, [&] {
      return stopping_ || (hashed_ < available_ && (draining_ || available_ - hashed_ >= kBlockBytes));
    });
    idle_ = false;
    if (stopping_) return;
    const std::uint64_t at = hashed_;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(available_ - at, block.size()));
    lock.unlock();
    const auto got = file_->read_at(std::span(block.data(), want), at);
    const std::size_t n = got ? *got : 0;
    if (n > 0) sha_.update({block.data(), n});
    lock.lock();
    if (n == 0) {
      // The file holds fewer bytes than the writer reported, or cannot be read.
      failed_ = true;
      changed_.notify_all();
      return;
    }
    hashed_ += n;
    changed_.notify_all();
  }
}

Result<std::string> FileHashFollower::finish(std::uint64_t size, const std::atomic<bool>& cancel) {
  if (!thread_.joinable()) return fail(InstallerError::storage_error);
  {
    std::unique_lock lock(mutex_);
    draining_ = true;  // the last partial block too
    changed_.notify_all();
    for (;;) {
      if (failed_ || hashed_ >= size) break;
      if (cancel.load()) {
        lock.unlock();
        stop();
        return fail(InstallerError::cancelled);
      }
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  bool whole = false;
  {
    std::lock_guard lock(mutex_);
    whole = !failed_ && hashed_ == size;
  }
  // The thread is idle now; stopping it makes the hash ours alone.
  stop();
  if (!whole) return fail(InstallerError::storage_error);
  auto hex = sha_.finish();
  if (!hex) return fail(InstallerError::storage_error);
  return std::move(*hex);
}

}  // namespace orvane::installer
