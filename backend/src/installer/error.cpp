/*
 * Turns a failure code into its fixed text, using the code's number as the table index.
 */
#include "installer/error.h"

#include <array>

namespace orvane::installer {

namespace {
// Must keep the order of the Code enum; one missing text would shift those after it and leave the
// last empty.
constexpr std::array<std::string_view, InstallerError::count> kTexts{
    "invalid_input",     "unknown_product", "manifest_format", "manifest_unknown_key", "manifest_signature",
    "manifest_payload",  "manifest_unsupported", "wrong_platform", "unsupported_format", "wrong_version",
    "downgrade",         "too_large",       "bad_url",         "network",              "not_available",
    "size_mismatch",     "hash_mismatch",   "cancelled",       "archive_rejected",     "foreign_install",
    "in_use",            "permission_denied", "storage_error", "verify_failed",        "setup_failed",
    "setup_mismatch",    "busy",            "not_installed",
};
}  // namespace

std::string_view InstallerError::code_text(Code code) noexcept {
  // A number of 28 or more reads as "storage_error" instead of past the table.
  return code < kTexts.size() ? kTexts[code] : std::string_view{"storage_error"};
}

}  // namespace orvane::installer
