/*
 * Splits the fake in two: one shared object holds the entries, failure switches and counters, and
 * thin stores work on it through a shared pointer. Entries therefore outlive a single store, and a
 * test keeps its own pointer to set switches and read counts while stores come and go. Store
 * operations count themselves in and out to detect overlap. The map has its own mutex, so
 * overlapping calls are noticed without damaging the entries.
 */
#pragma once
// An in-process credential store for tests: a map of (service, account) to bytes, whose
// operations can be made to fail and which notices overlapping calls.
//
//   auto shared = std::make_shared<test::CredentialStandIn>();
//   session::reset_credential_store_for_test(test::open_stand_in(shared));   // or nullptr_opener()

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/credentials.h"

namespace orvane::test {

class CredentialStandIn {
 public:
  std::atomic<bool> fail_get{false};
  std::atomic<bool> fail_set{false};
  std::atomic<bool> fail_remove{false};
  std::atomic<int> opens{0};
  std::atomic<int> sets{0};
  // Set when two operations ran at the same time.
  std::atomic<bool> overlapped{false};

  // Called directly by a test, this neither heeds the failure switches nor counts as an operation
  // for the overlap check. The result is a copy made under the lock.
  std::optional<std::string> value(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& service, const std::string& account, std::string bytes) {
    std::lock_guard lock(mutex_);
    entries_[{service, account}] = std::move(bytes);
  }

 private:
  friend class StandInStore;
  // Not recursive: value and put lock it themselves, so a caller must not already hold it.
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  // Operations running at this moment, summed over the stores that share this object.
  std::atomic<int> inside_{0};
};

class StandInStore final : public platform::CredentialStore {
 public:
  explicit StandInStore(std::shared_ptr<CredentialStandIn> shared) : shared_(std::move(shared)) {}

  platform::CredentialRead get(std::string_view service, std::string_view account,
                               platform::SecretBuffer& out) override {
    // Entered before the failure switch is read, so calls made to fail still take part in the
    // overlap check. The switch comes before the lookup, so an absent entry then reads as failed,
    // not missing.
    Enter enter(*shared_);
    if (shared_->fail_get) return platform::CredentialRead::failed;
    const auto stored = shared_->value(std::string(service), std::string(account));
    if (!stored) return platform::CredentialRead::missing;
    out.assign({reinterpret_cast<const std::uint8_t*>(stored->data()), stored->size()});
    return platform::CredentialRead::found;
  }
  bool set(std::string_view service, std::string_view account, std::span<const std::uint8_t> secret) override {
    Enter enter(*shared_);
    // Counts attempts, including those that fail_set then refuses.
    ++shared_->sets;
    if (shared_->fail_set) return false;
    shared_->put(std::string(service), std::string(account),
                 std::string(reinterpret_cast<const char*>(secret.data()), secret.size()));
    return true;
  }
  bool remove(std::string_view service, std::string_view account) override {
    Enter enter(*shared_);
    if (shared_->fail_remove) return false;
    std::lock_guard lock(shared_->mutex_);
    // The result of erase is ignored, so removing an absent entry also succeeds.
    shared_->entries_.erase({std::string(service), std::string(account)});
    return true;
  }

 private:
  // Holds the call open briefly so that unserialised callers would meet inside.
  struct Enter {
    CredentialStandIn& s;
    explicit Enter(CredentialStandIn& shared) : s(shared) {
      // fetch_add returns the count before the call: the first caller sees 0, and one that arrives
      // while it is inside sees 1 and sets the flag. Leaving does not clear the flag.
      if (s.inside_.fetch_add(1) != 0) s.overlapped = true;
      std::this_thread::yield();
    }
    ~Enter() { s.inside_.fetch_sub(1); }
  };
  std::shared_ptr<CredentialStandIn> shared_;
};

inline std::function<std::unique_ptr<platform::CredentialStore>()> open_stand_in(
    std::shared_ptr<CredentialStandIn> shared) {
  // The opener owns a share of the object, and each store it makes gets another, so all of them
  // see the same entries.
  return [shared] {
    ++shared->opens;
    return std::make_unique<StandInStore>(shared);
  };
}

// A store that cannot be created; counts the attempts.
inline std::function<std::unique_ptr<platform::CredentialStore>()> unusable_store(std::shared_ptr<std::atomic<int>> attempts) {
  return [attempts]() -> std::unique_ptr<platform::CredentialStore> {
    ++*attempts;
    return nullptr;
  };
}

}  // namespace orvane::test
