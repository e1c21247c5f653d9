#pragma once
// The installer commands' bodies: the thin layer between the page's calls and the engine.

#include <string>
#include <string_view>
#include <vector>

#include "installer/common.h"
#include "installer/error.h"
#include "installer/installed_product.h"
#include "installer/task.h"
#include "installer/tasks.h"

namespace orvane::lib {

// The engine's folders under the user's local application-data folder; "storage_error" when the
// system cannot name that folder. Creates nothing.
installer::Result<installer::StoragePaths> resolve_storage_paths();

installer::Result<std::vector<installer::InstalledProduct>> installer_list_body();
// The request goes to the engine exactly as the page sent it; the engine does any trimming.
installer::Result<installer::Task> installer_start_body(const installer::Engine& engine,
                                                        const installer::StartRequest& request);
installer::Status installer_cancel_body(const installer::Engine& engine, std::string_view task_id);
installer::Status installer_remove_task_body(const installer::Engine& engine, std::string_view task_id);
installer::Status installer_uninstall_body(const installer::Engine& engine, std::string_view product_id);
installer::Status installer_open_folder_body(std::string_view product_id);

// Compact JSON array of installed-list records, members in record order.
std::string serialize_installed_list(const std::vector<installer::InstalledProduct>& products);

}  // namespace orvane::lib
