// SHA-256 of a file through OpenSSL, read in large blocks through one buffer.
#include "installer/hashing.h"

#include <openssl/evp.h>

#include <array>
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

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail(InstallerError::storage_error);

  std::vector<char> block(kBlockBytes);
  while (true) {
    if (cancel.load()) return fail(InstallerError::cancelled);
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    if (in.bad()) return fail(InstallerError::storage_error);
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
      return fail(InstallerError::storage_error);
    }
    if (in.eof()) break;
  }

  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
    return fail(InstallerError::storage_error);
  }
  std::string hex;
  hex.reserve(64);
  push_hex(hex, digest);
  return hex;
}

}  // namespace orvane::installer
