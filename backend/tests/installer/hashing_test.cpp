#include "installer/hashing.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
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

}  // namespace
}  // namespace orvane::installer
