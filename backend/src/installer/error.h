#pragma once
// Installer failure codes: one byte inside the back end, a fixed text outside it.

#include <cstdint>
#include <expected>
#include <string_view>

namespace orvane::installer {

class InstallerError {
 public:
  // The order is part of the contract: the index is the code's number.
  enum Code : std::uint8_t {
    invalid_input,
    unknown_product,
    manifest_format,
    manifest_unknown_key,
    manifest_signature,
    manifest_payload,
    manifest_unsupported,
    wrong_platform,
    unsupported_format,
    wrong_version,
    downgrade,
    too_large,
    bad_url,
    network,
    not_available,
    size_mismatch,
    hash_mismatch,
    cancelled,
    archive_rejected,
    foreign_install,
    in_use,
    permission_denied,
    storage_error,
    verify_failed,
    setup_failed,
    setup_mismatch,
    busy,
    not_installed,
  };
  static constexpr std::size_t count = 28;

  constexpr InstallerError(Code code) noexcept : code_(code) {}  // NOLINT: implicit on purpose
  // `detail` must outlive the error (rule messages are string literals); it never leaves the engine.
  constexpr InstallerError(Code code, std::string_view detail) noexcept : code_(code), detail_(detail) {}

  constexpr Code code() const noexcept { return code_; }
  constexpr std::uint8_t index() const noexcept { return code_; }
  constexpr std::string_view detail() const noexcept { return detail_; }
  std::string_view text() const noexcept { return code_text(code_); }

  static std::string_view code_text(Code code) noexcept;

  friend constexpr bool operator==(InstallerError a, InstallerError b) noexcept { return a.code_ == b.code_; }
  friend constexpr bool operator==(InstallerError a, Code b) noexcept { return a.code_ == b; }

 private:
  Code code_;
  std::string_view detail_{};
};

template <class T>
using Result = std::expected<T, InstallerError>;
using Status = Result<void>;

inline std::unexpected<InstallerError> fail(InstallerError error) noexcept { return std::unexpected(error); }

}  // namespace orvane::installer
