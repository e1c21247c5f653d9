// SHA-256 through OpenSSL: of a file read in large blocks through one buffer, of bytes fed piece
// by piece, and of a file followed while it is written.
#include "installer/hashing.h"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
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

namespace {

// Bytes handed over and not yet hashed, at most; the hash is faster than any download, so the
// writer only waits here when the machine is very busy.
constexpr std::size_t kMaxPendingBytes = 8u << 20;

}  // namespace

FileHashFollower::~FileHashFollower() { stop(); }

bool FileHashFollower::start(const std::filesystem::path& path, std::uint64_t existing) noexcept {
  stop();
  sha_.reset();
  copy_.reset();
  copy_done_ = false;
  if (keep_size_ > 0 && existing <= keep_size_) {
    try {
      copy_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(keep_size_));
    } catch (...) {
      // Only hashing, then.
    }
  }
  std::uint64_t done = 0;
  if (existing > 0) {
    // Read through a handle of our own that is closed again before the writer opens the file;
    // straight into the copy when one is kept, so the copy is what gets hashed.
    try {
      auto file = platform::open_read(path);
      if (!file) return false;
      const std::size_t piece = copy_ ? kBlockBytes * 16 : kBlockBytes;
      std::vector<std::uint8_t> block(copy_ ? 0 : piece);
      while (done < existing) {
        std::uint8_t* const at = copy_ ? copy_.get() + done : block.data();
        const std::span into(at, static_cast<std::size_t>(std::min<std::uint64_t>(existing - done, piece)));
        const auto got = file->read_at(into, done);
        if (!got || *got == 0) return false;
        sha_.update(into.first(*got));
        done += *got;
      }
    } catch (...) {
      return false;
    }
  }
  {
    std::lock_guard lock(mutex_);
    pending_.clear();
    pending_bytes_ = 0;
    hashed_ = done;
    copy_fed_ = done;
    copy_lost_ = !copy_;
    stopping_ = false;
    failed_ = false;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    return false;
  }
  return true;
}

void FileHashFollower::feed(std::span<const std::uint8_t> bytes) noexcept {
  if (!thread_.joinable() || bytes.empty()) return;
  std::unique_lock lock(mutex_);
  if (!copy_lost_ && !failed_) {
    if (bytes.size() <= keep_size_ - copy_fed_) {
      // Beyond what the hashing thread reads; it sees the bytes once the count below says so.
      const std::uint64_t at = copy_fed_;
      lock.unlock();
      std::memcpy(copy_.get() + at, bytes.data(), bytes.size());
      lock.lock();
      copy_fed_ += bytes.size();
      pending_bytes_ += bytes.size();
      lock.unlock();
      changed_.notify_all();
      return;
    }
    copy_lost_ = true;  // more than the copy holds: the rest goes piece by piece, after it
  }
  changed_.wait(lock, [&] { return failed_ || pending_bytes_ < kMaxPendingBytes; });
  if (failed_) return;
  try {
    std::vector<std::uint8_t> piece;
    if (!spare_.empty()) {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    piece.assign(bytes.begin(), bytes.end());
    pending_bytes_ += piece.size();
    pending_.push_back(std::move(piece));
  } catch (...) {
    failed_ = true;  // a piece missing: no digest
  }
  lock.unlock();
  changed_.notify_all();
}

void FileHashFollower::stop() noexcept {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FileHashFollower::run() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !pending_.empty() || hashed_ < copy_fed_; });
    if (stopping_) return;
    if (hashed_ < copy_fed_) {
      // The copy comes first: pieces are only queued once the copy is full or lost.
      const std::uint64_t at = hashed_;
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(copy_fed_ - at, kMaxPendingBytes));
      lock.unlock();
      sha_.update({copy_.get() + at, length});
      lock.lock();
      pending_bytes_ -= length;
      hashed_ += length;
      changed_.notify_all();
      continue;
    }
    std::vector<std::uint8_t> piece = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    sha_.update(piece);
    lock.lock();
    pending_bytes_ -= piece.size();
    hashed_ += piece.size();
    try {
      if (spare_.size() < 16) spare_.push_back(std::move(piece));
    } catch (...) {
      // Only reuse lost.
    }
    changed_.notify_all();
  }
}

Result<std::string> FileHashFollower::finish(std::uint64_t size, const std::atomic<bool>& cancel) {
  if (!thread_.joinable()) return fail(InstallerError::storage_error);
  bool whole = false;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (cancel.load()) {
        lock.unlock();
        stop();
        return fail(InstallerError::cancelled);
      }
      // Bytes count as pending until hashed, also while the thread hashes the last piece.
      if (failed_ || pending_bytes_ == 0) break;
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    whole = !failed_ && hashed_ == size;
    copy_done_ = whole && !copy_lost_ && copy_ && size == keep_size_ && copy_fed_ == size;
  }
  // The thread is idle now; stopping it makes the hash ours alone.
  stop();
  if (!whole) return fail(InstallerError::storage_error);
  auto hex = sha_.finish();
  if (!hex) {
    copy_done_ = false;
    return fail(InstallerError::storage_error);
  }
  return std::move(*hex);
}

std::span<const std::uint8_t> FileHashFollower::whole_copy() noexcept {
  std::lock_guard lock(mutex_);
  if (!copy_ || copy_lost_ || failed_ || copy_fed_ != keep_size_) return {};
  return {copy_.get(), static_cast<std::size_t>(keep_size_)};
}

std::unique_ptr<std::uint8_t[]> FileHashFollower::take_copy() noexcept {
  if (!copy_done_) return nullptr;
  copy_done_ = false;
  return std::move(copy_);
}

}  // namespace orvane::installer
