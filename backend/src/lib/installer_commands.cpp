/*
 * Resolves the storage folders for the commands that need them, then passes the page's arguments
 * to the engine or to the hooks and hands the outcome back unchanged. A folder failure ends such a
 * command before the engine is asked. Cancelling, removing a task and opening a folder go ahead
 * without that step. The installed list is also turned into JSON text here.
 */
#include "lib/installer_commands.h"

#include <charconv>

#include "installer/json_writer.h"
#include "lib/installer_seams.h"
#include "platform/app_data.h"

namespace orvane::lib {

using installer::InstallerError;

installer::Result<installer::StoragePaths> resolve_storage_paths() {
  const auto base = platform::local_app_data_dir();
  if (!base) return installer::fail(InstallerError::storage_error);
  return installer::storage_paths(*base);
}

installer::Result<std::vector<installer::InstalledProduct>> installer_list_body() {
  const auto paths = resolve_storage_paths();
  if (!paths) return installer::fail(paths.error());
  // The hook returns a plain vector, so the folders are the only source of an error; an empty list
  // is a success.
  return installer_seams().installed_products(*paths);
}

installer::Result<installer::Task> installer_start_body(const installer::Engine& engine,
                                                        const installer::StartRequest& request) {
  // The folders come first: without them nothing of the request is looked at.
  const auto paths = resolve_storage_paths();
  if (!paths) return installer::fail(paths.error());
  return engine.start(*paths, request);
}

installer::Status installer_cancel_body(const installer::Engine& engine, std::string_view task_id) {
  return engine.cancel(task_id);
}

installer::Status installer_remove_task_body(const installer::Engine& engine, std::string_view task_id) {
  return engine.remove_task(task_id);
}

installer::Status installer_uninstall_body(const installer::Engine& engine, std::string_view product_id) {
  const auto paths = resolve_storage_paths();
  if (!paths) return installer::fail(paths.error());
  // Blocks until the uninstall ends. The hooks are a copy that lives as long as this call, so
  // replacing them meanwhile leaves a running uninstall alone.
  return installer_seams().uninstall(engine, *paths, product_id);
}

installer::Status installer_open_folder_body(std::string_view product_id) {
  return installer_seams().open_folder(product_id);
}

// No products give "[]"; a product without locations still gets "locations":[].
std::string serialize_installed_list(const std::vector<installer::InstalledProduct>& products) {
  std::string out = "[";
  for (std::size_t i = 0; i < products.size(); ++i) {
    const auto& product = products[i];
    if (i != 0) out += ',';
    out += "{\"productId\":";
    installer::append_json_string(out, product.product_id);
    out += ",\"version\":";
    installer::append_json_string(out, product.version);
    out += ",\"platform\":";
    installer::append_json_string(out, product.platform);
    out += ",\"installedAt\":";
    // A 64-bit integer needs at most 20 characters, sign included, so 24 are enough. to_chars
    // writes no terminator; `end` marks where the digits stop.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, product.installed_at);
    out.append(digits, end);
    out += ",\"locations\":[";
    for (std::size_t j = 0; j < product.locations.size(); ++j) {
      if (j != 0) out += ',';
      installer::append_json_string(out, product.locations[j]);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

}  // namespace orvane::lib
