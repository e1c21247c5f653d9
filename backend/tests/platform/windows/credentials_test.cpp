// The Credential Manager behind the session store.
#include <gtest/gtest.h>

#include <string>

#include "platform/credentials.h"
#include "platform/random.h"
#include "installer/common.h"

namespace orvane {
namespace {

using platform::CredentialRead;

// Only a view: the string must outlive the call that uses it, which a temporary in the same
// expression does.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Works on the user's real credential store. The random account name keeps runs apart, so a test
// starts with nothing stored and removes only its own entry.
class CredentialManager : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = platform::open_system_credential_store();
    ASSERT_NE(store_, nullptr);
    std::uint8_t random[4];
    ASSERT_TRUE(platform::fill_random(random));
    account_ = "test-" + installer::to_hex(random);
  }
  // Runs even when SetUp stopped at a failed assertion, so the store may still be null.
  void TearDown() override {
    if (store_) store_->remove(kService, account_);
  }
  // No value means "missing". A read that failed also returns none, but fails the test as well, so
  // the two cannot be mixed up.
  std::optional<std::string> load() {
    platform::SecretBuffer out;
    const auto read = store_->get(kService, account_, out);
    if (read != CredentialRead::found) {
      EXPECT_EQ(read, CredentialRead::missing);
      return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.bytes().data()), out.bytes().size());
  }
  static constexpr std::string_view kService = "com.orvaneaudio.hub.test";
  std::unique_ptr<platform::CredentialStore> store_;
  std::string account_;
};

TEST_F(CredentialManager, SaveLoadReplaceClear) {
  EXPECT_EQ(load(), std::nullopt);
  // The length is given because the text would otherwise end at its first NUL: all 6 bytes, the
  // last NUL included, must come back.
  const std::string with_nul("ab\0cd\0", 6);
  // Nothing is removed between the rounds, so the second and third value must replace the one
  // before, whether longer or shorter.
  for (const std::string& value : {std::string("ov_rt_first"), with_nul, std::string("ov_rt_second")}) {
    ASSERT_TRUE(store_->set(kService, account_, bytes(value)));
    EXPECT_EQ(load(), value);
  }
  EXPECT_TRUE(store_->remove(kService, account_));
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_TRUE(store_->remove(kService, account_)) << "a missing credential is no failure";
}

TEST_F(CredentialManager, AddressesAreKeptApart) {
  ASSERT_TRUE(store_->set(kService, account_, bytes("one")));
  platform::SecretBuffer out;
  EXPECT_EQ(store_->get("com.orvaneaudio.hub.other", account_, out), CredentialRead::missing);
  EXPECT_EQ(store_->get(kService, account_ + "x", out), CredentialRead::missing);
  // A NUL would shorten the address to another credential's.
  EXPECT_EQ(store_->get(kService, account_ + std::string("\0x", 2), out), CredentialRead::failed);
  // The explicit length makes this a name of one NUL and not an empty name.
  EXPECT_FALSE(store_->set(kService, std::string("\0", 1), bytes("x")));
  EXPECT_EQ(load(), "one");
}

}  // namespace
}  // namespace orvane
