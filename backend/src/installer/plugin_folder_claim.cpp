/*
 * Finds the folder above a product's bundle, makes it when missing and takes the claim on it,
 * turning platform errors into installer errors.
 */
#include "installer/plugin_folder_claim.h"

#include "installer/catalog.h"
#include "installer/place.h"
#include "platform/folder_claim.h"

namespace orvane::installer {

Result<platform::HeldFile> claim_plugin_folder(std::string_view product_id) {
  const KnownProduct* product = find_product(product_id);
  // An empty HeldFile is a success value, so success alone does not prove that a claim is held.
  if (product == nullptr) return platform::HeldFile{};
  const auto bundle = bundle_dir(*product);
  if (!bundle) return fail(bundle.error());
  const auto parent = bundle->parent_path();
  // A root path is its own parent; a bundle without a folder above it is refused.
  if (parent.empty() || parent == *bundle) return fail(InstallerError::storage_error);
  if (auto made = open_plugin_folder(parent); !made) return fail(made.error());
  auto claim = platform::claim_folder(parent);
  if (claim) return std::move(*claim);
  switch (claim.error()) {
    case platform::FsError::in_use: return fail(InstallerError::busy);
    case platform::FsError::access_denied: return fail(InstallerError::permission_denied);
    default: return fail(InstallerError::storage_error);
  }
}

}  // namespace orvane::installer
