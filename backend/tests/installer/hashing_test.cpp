#include "installer/hashing.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <random>

#include "installer/common.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;

class HashingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvane-hashing-" + *random_hex());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write(std::string_view bytes) {
    const auto path = root_ / "file.bin";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path root_;
  std::atomic<bool> cancel_{false};
};

std::string reference(std::string_view bytes) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return to_hex(digest);
}

TEST_F(HashingTest, DigestsOfContents) {
  std::mt19937 rng(3);
  // Around the 256 KiB block: one short of it, exactly it, and several blocks with a tail.
  const std::size_t sizes[] = {262'143, 262'144, 3 * 262'144 + 17};
  EXPECT_EQ(sha256_file(write(""), cancel_), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(write("abc"), cancel_), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (const auto size : sizes) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    EXPECT_EQ(sha256_file(write(bytes), cancel_), reference(bytes)) << size;
  }
}

TEST_F(HashingTest, FailuresAndCancel) {
  EXPECT_EQ(sha256_file(root_ / "missing", cancel_), fail(InstallerError::storage_error));
  EXPECT_EQ(sha256_file(root_, cancel_), fail(InstallerError::storage_error));
  const auto path = write("abc");
  cancel_ = true;
  EXPECT_EQ(sha256_file(path, cancel_), fail(InstallerError::cancelled));
}

// ---- a file hashed while it is written -------------------------------------------------------

TEST_F(HashingTest, FollowerHashesWhatTheWriterWroteFromTheFirstByte) {
  std::mt19937 rng(5);
  std::string bytes(900'001, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  const std::size_t all = bytes.size();
  struct Case {
    const char* name;
    std::size_t before;  // already in the file when following starts (a resumed download)
    std::size_t chunk;   // then written and handed over this much at a time
    std::size_t keep;    // keep_copy's size (0: none)
    bool copy;           // whether take_copy hands over the bytes
  } cases[] = {
      {"fresh file, small writes", 0, 4'096, 0, false},
      {"fresh file, writes larger than a block", 0, 300'000, 0, false},
      {"resumed after more than a block", 400'000, 65'536, 0, false},
      {"everything there before", all, 1, 0, false},
      {"kept, fresh file", 0, 65'536, all, true},
      {"kept, resumed", 400'000, 300'000, all, true},
      {"kept, everything there before", all, 1, all, true},
      {"more written than the copy holds", 0, 65'536, all - 1, false},
      {"resume past the copy's size", 400'000, 65'536, 399'999, false},
      {"fewer written than the copy holds", 0, 65'536, all + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(std::string_view(bytes).substr(0, c.before));
    FileHashFollower follower;
    follower.keep_copy(c.keep);
    ASSERT_TRUE(follower.start(path, c.before));
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (std::size_t at = c.before; at < bytes.size(); at += c.chunk) {
      const auto piece = std::string_view(bytes).substr(at, c.chunk);
      ASSERT_TRUE(out.write(piece.data(), static_cast<std::streamsize>(piece.size())));
      follower.feed({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    }
    EXPECT_EQ(follower.finish(bytes.size(), cancel_), reference(bytes));
    EXPECT_FALSE(follower.started());
    const auto copy = follower.take_copy();
    ASSERT_EQ(copy != nullptr, c.copy);
    if (copy) {
      EXPECT_TRUE(std::memcmp(copy.get(), bytes.data(), bytes.size()) == 0);
      EXPECT_FALSE(follower.take_copy()) << "handed over once";
    }
  }
}

TEST_F(HashingTest, FollowerFailuresAndCancel) {
  const auto path = write("abc");
  const auto feed = [](FileHashFollower& f, std::string_view text) {
    f.feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };

  FileHashFollower never_started;
  EXPECT_EQ(never_started.finish(3, cancel_), fail(InstallerError::storage_error));

  // The file holds fewer bytes than a resume counts on: nothing to follow.
  FileHashFollower short_file;
  EXPECT_FALSE(short_file.start(path, 4));
  EXPECT_FALSE(short_file.started());

  // Fewer bytes than the package size: no digest of bytes that never came.
  FileHashFollower too_few;
  ASSERT_TRUE(too_few.start(path, 3));
  EXPECT_EQ(too_few.finish(4, cancel_), fail(InstallerError::storage_error));

  // The flag seen while waiting: cancelled, and nothing runs on.
  FileHashFollower busy;
  ASSERT_TRUE(busy.start(path, 0));
  const std::string big(4u << 20, 'x');
  feed(busy, big);
  feed(busy, big);
  cancel_ = true;
  EXPECT_EQ(busy.finish(big.size() * 2, cancel_), fail(InstallerError::cancelled));
  EXPECT_FALSE(busy.started());

  // Started over after a stop: only the new start's bytes count, in the digest and in a kept copy.
  cancel_ = false;
  for (const std::uint64_t keep : {0, 3}) {
    SCOPED_TRACE(keep);
    FileHashFollower restarted;
    restarted.keep_copy(keep);
    ASSERT_TRUE(restarted.start(path, 0));
    feed(restarted, "zzz");
    restarted.stop();
    ASSERT_TRUE(restarted.start(path, 1));
    feed(restarted, "bc");
    EXPECT_EQ(restarted.finish(3, cancel_), reference("abc"));
    const auto copy = restarted.take_copy();
    ASSERT_EQ(copy != nullptr, keep == 3);
    if (copy) {
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(copy.get()), 3), "abc");
    }
  }

  // Short of the kept size: no digest, no copy.
  FileHashFollower kept_short;
  kept_short.keep_copy(4);
  ASSERT_TRUE(kept_short.start(path, 3));
  EXPECT_EQ(kept_short.finish(4, cancel_), fail(InstallerError::storage_error));
  EXPECT_FALSE(kept_short.take_copy());
}

}  // namespace
}  // namespace orvane::installer
