#pragma once
// The user's credential store, addressed by service and account name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace orvane::platform {

// Holds secret bytes; zeroes its whole allocation (not just the used part) before release.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe(); }

  // Replaces the contents; the old allocation is wiped first, the new one sized exactly.
  void assign(std::span<const std::uint8_t> bytes) {
    wipe();
    std::vector<std::uint8_t>().swap(bytes_);
    bytes_.reserve(bytes.size());
    bytes_.assign(bytes.begin(), bytes.end());
  }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  std::size_t capacity() const noexcept { return bytes_.capacity(); }
  // Zeroes every allocated byte; the size drops to 0 but the allocation stays until release.
  void wipe() noexcept {
    if (bytes_.capacity() != 0) sodium_memzero(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }
  // For tests that check the wipe: the start of the allocation.
  const std::uint8_t* storage() const noexcept { return bytes_.data(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

enum class CredentialRead : std::uint8_t { found, missing, failed };

// One opened credential store. Calls may block (a system service is asked); callers serialise them.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // `found` fills `out`; `missing` when no credential has that address.
  virtual CredentialRead get(std::string_view service, std::string_view account, SecretBuffer& out) = 0;
  // Creates or replaces the credential; false on any failure.
  virtual bool set(std::string_view service, std::string_view account, std::span<const std::uint8_t> secret) = 0;
  // True when the credential is gone afterwards, also when there was none.
  virtual bool remove(std::string_view service, std::string_view account) = 0;
};

// The system's store (the user's default keyring collection); nullptr when it cannot be reached.
std::unique_ptr<CredentialStore> open_system_credential_store();

}  // namespace orvane::platform
