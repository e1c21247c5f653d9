#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "session/session_store.h"
#include "support/credential_stand_in.h"

namespace orvane::session {
namespace {

const std::string kPrefix(kRefreshTokenPrefix);

// The length is that of the whole token, prefix included, and must not be below the prefix's own:
// the subtraction is unsigned and would wrap around.
std::string token_of_length(std::size_t bytes) { return kPrefix + std::string(bytes - kPrefix.size(), 'a'); }

std::optional<std::string> stored(test::CredentialStandIn& store) {
  return store.value(std::string(kCredentialService), std::string(kSessionAccount));
}

// Outcomes as text: "ok", "none", the token, or the code text.
std::string said(const std::expected<void, SecureStoreError>& r) { return r ? "ok" : std::string(code_text(r.error())); }
// An empty optional becomes "none", which keeps "nothing stored" apart from a failed read; no
// valid token can equal it, as it lacks the prefix.
std::string said(const std::expected<std::optional<std::string>, SecureStoreError>& r) {
  if (!r) return std::string(code_text(r.error()));
  return r->value_or("none");
}

class SessionStore : public ::testing::Test {
 protected:
  void SetUp() override { reset_credential_store_for_test(test::open_stand_in(store_)); }
  void TearDown() override { reset_credential_store_for_test({}); }

  std::shared_ptr<test::CredentialStandIn> store_ = std::make_shared<test::CredentialStandIn>();
};

// After the prefix come only ASCII letters and digits, at least one of them, up to 256 bytes in
// total. The zero byte case is built with a length so that the characters behind the zero are part
// of the token.
TEST(RefreshTokenForm, Table) {
  struct Case {
    std::string token;
    bool accepted;
  } cases[] = {
      {kPrefix, false},                                   // the prefix alone
      {kPrefix + "1", true},                              // shortest
      {token_of_length(256), true},                       // longest
      {token_of_length(257), false},
      {kPrefix + "AZaz09", true},
      {kPrefix + "ab-cd", false},
      {kPrefix + "ab_cd", false},
      {kPrefix + "ab cd", false},
      {kPrefix + "ab\xC3\xA9", false},                    // a non-ASCII letter
      {kPrefix + std::string("ab\0cd", 5), false},
      {"xxxx_abc", false},                                // another prefix
      {" " + kPrefix + "abc", false},
      {kPrefix + "abc\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_refresh_token(c.token), c.accepted) << '"' << c.token << '"';
}

TEST_F(SessionStore, RoundTripAndClear) {
  const auto token = token_of_length(256);
  ASSERT_TRUE(save_session(token));
  EXPECT_EQ(stored(*store_), token);
  EXPECT_EQ(said(load_session()), token);

  ASSERT_TRUE(save_session(kPrefix + "next1"));  // replaces
  EXPECT_EQ(said(load_session()), kPrefix + "next1");

  ASSERT_TRUE(clear_session());
  EXPECT_EQ(stored(*store_), std::nullopt);
  EXPECT_EQ(said(load_session()), "none");
  EXPECT_TRUE(clear_session());  // nothing stored is no failure
}

TEST_F(SessionStore, RefusedTokenLeavesStoreUntouched) {
  ASSERT_TRUE(save_session(kPrefix + "kept"));
  // The count is taken after the valid save; comparing it later shows that refused tokens never
  // reached the store, which the unchanged value alone would not prove.
  const int sets = store_->sets;
  for (const auto& bad : {kPrefix, token_of_length(257), kPrefix + "a-b", std::string("Bearer abc")}) {
    EXPECT_EQ(said(save_session(bad)), "invalid_input") << bad;
  }
  EXPECT_EQ(store_->sets, sets);
  EXPECT_EQ(stored(*store_), kPrefix + "kept");
}

TEST_F(SessionStore, ForeignStoredValueReadsAsNothingAndStays) {
  // Each value breaks the token form in another way: no prefix, a byte outside ASCII, an inner
  // zero (kept by the explicit length of 10), nothing after the prefix, and too long.
  const std::string foreign[] = {"not a token", kPrefix + "ab\xff", std::string("ovrt_ab\0cd", 10), kPrefix,
                                 token_of_length(300)};
  for (const auto& value : foreign) {
    store_->put(std::string(kCredentialService), std::string(kSessionAccount), value);
    EXPECT_EQ(said(load_session()), "none") << value;
    EXPECT_EQ(stored(*store_), value);
  }
}

TEST_F(SessionStore, FailingOperationsAreUnavailableAndChangeNothing) {
  ASSERT_TRUE(save_session(kPrefix + "before"));
  // Set only after the first save, so there is a stored value that the failing calls could have
  // damaged.
  store_->fail_get = store_->fail_set = store_->fail_remove = true;
  EXPECT_EQ(said(save_session(kPrefix + "after")), "secure_storage_unavailable");
  EXPECT_EQ(said(load_session()), "secure_storage_unavailable");
  EXPECT_EQ(said(clear_session()), "secure_storage_unavailable");
  EXPECT_EQ(stored(*store_), kPrefix + "before");
  // A failed operation is not permanent: the store itself was created.
  store_->fail_get = false;
  EXPECT_EQ(said(load_session()), kPrefix + "before");
  EXPECT_EQ(store_->opens, 1);
}

// A store that cannot be opened is remembered as such: six calls over two rounds lead to a single
// attempt, and each of them reports the same code.
TEST(SessionStoreUnusable, EveryCommandUnavailableWithoutSecondAttempt) {
  // Shared with the opener, so the count can still be read here after the opener has been handed
  // over.
  auto attempts = std::make_shared<std::atomic<int>>(0);
  reset_credential_store_for_test(test::unusable_store(attempts));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(said(save_session(kPrefix + "abc")), "secure_storage_unavailable");
    EXPECT_EQ(said(load_session()), "secure_storage_unavailable");
    EXPECT_EQ(said(clear_session()), "secure_storage_unavailable");
  }
  // The form is checked before the store is touched.
  EXPECT_EQ(said(save_session("bad")), "invalid_input");
  EXPECT_EQ(*attempts, 1);
  reset_credential_store_for_test({});
}

TEST_F(SessionStore, ConcurrentCallsAreSerialised) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        switch ((t + i) % 3) {
          case 0: (void)save_session(kPrefix + "t" + std::to_string(t)); break;
          case 1: (void)load_session(); break;
          default: (void)clear_session(); break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(store_->overlapped);
  EXPECT_EQ(store_->opens, 1);
}

TEST(SecretBuffer, WipeZeroesWholeAllocation) {
  platform::SecretBuffer buffer;
  const std::string secret = token_of_length(100);
  buffer.assign({reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()});
  ASSERT_GE(buffer.capacity(), secret.size());
  // Address and capacity are noted before the wipe, so the loop covers the same memory, spare
  // bytes beyond the 100 of the secret included.
  const std::uint8_t* storage = buffer.storage();
  const std::size_t capacity = buffer.capacity();
  buffer.wipe();
  ASSERT_EQ(buffer.storage(), storage);  // wiped in place, not moved elsewhere
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(storage[i], 0) << i;
  EXPECT_TRUE(buffer.bytes().empty());
}

// The real Secret Service, in a private D-Bus session with a throw-away keyring, so the user's own
// keyring is never touched. Skipped where dbus-daemon or gnome-keyring-daemon is missing.
class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null "
                    "&& command -v secret-tool >/dev/null") != 0) {
      GTEST_SKIP() << "no dbus-daemon, gnome-keyring-daemon or secret-tool here";
    }
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvane-keyring-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    ASSERT_NE(out, nullptr);
    // The read takes at most 511 characters, leaving room for the terminating zero.
    char address[512] = {};
    long pid = 0;
    const bool read = std::fscanf(out, "%511s %ld", address, &pid) == 2;
    ::pclose(out);
    if (!read) GTEST_SKIP() << "no private D-Bus session could be started";
    bus_pid_ = static_cast<pid_t>(pid);
    // Set before the process's first bus connection, which GLib then keeps.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    if (std::system("printf keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "gnome-keyring-daemon did not start";
    }
    // The daemon answers before its service is on the bus; on a busy machine that takes a while.
    // Nothing may ask the service before the unlocked daemon owns its name: the bus would start a
    // second, locked daemon for that call, and every later store would fail.
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
      // The order matters: the first command asks the bus itself who owns the name, which starts
      // no service. Only when that succeeds does the second one store a probe, which shows that
      // the keyring is unlocked and writable.
      ready = std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                          "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
                          "| grep -q 'boolean true'") == 0 &&
              std::system("printf probe | secret-tool store --label=probe orvane-probe ready >/dev/null 2>&1") == 0;
      // With 300 rounds of 100 ms the wait lasts about 30 seconds at least, plus the time the
      // commands take.
      if (!ready) ::usleep(100'000);
    }
    ASSERT_TRUE(ready) << "the keyring never became ready";
    std::system("secret-tool clear orvane-probe ready >/dev/null 2>&1");
    // Drops any store opened earlier, so the first session call opens the real one with the
    // environment set above.
    reset_credential_store_for_test({});
  }
  // This also runs after a skipped or failed SetUp, hence both guards: signalling process 0 would
  // hit the test's own process group, and an empty path means that no folder was made.
  void TearDown() override {
    // The keyring daemon leaves with its bus.
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // A failed start and a missing entry both give an empty string. Longer output arrives in pieces
  // of up to 255 characters and is joined.
  static std::string secret_tool(const std::string& args) {
    std::string text;
    FILE* out = ::popen(("secret-tool " + args + " 2>/dev/null").c_str(), "r");
    if (out == nullptr) return text;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, out) != nullptr) text += chunk;
    ::pclose(out);
    return text;
  }
  static std::string address() {
    return "service " + std::string(kCredentialService) + " account " + std::string(kSessionAccount);
  }

  std::filesystem::path dir_;
  pid_t bus_pid_ = 0;
};

TEST_F(RealKeyring, SaveLoadClearAndForeignValue) {
  ASSERT_EQ(said(load_session()), "none");
  const auto token = kPrefix + "RealKeyring42";
  ASSERT_EQ(said(save_session(token)), "ok");
  EXPECT_EQ(secret_tool("lookup " + address()), token);  // found by another program at the same address
  EXPECT_EQ(said(load_session()), token);

  // The same attributes make the keyring replace the session's entry instead of adding a second;
  // printf adds no line feed, so the text is stored exactly.
  ASSERT_EQ(std::system(("printf 'not a token' | secret-tool store --label=x " + address()).c_str()), 0);
  EXPECT_EQ(said(load_session()), "none");
  EXPECT_EQ(secret_tool("lookup " + address()), "not a token");

  // Loading left the foreign value in place, but clearing removes whatever stands at the address,
  // token or not.
  ASSERT_EQ(said(clear_session()), "ok");
  EXPECT_EQ(secret_tool("lookup " + address()), "");
  EXPECT_EQ(said(load_session()), "none");
  EXPECT_EQ(said(clear_session()), "ok");
}

}  // namespace
}  // namespace orvane::session
