/*
 * Holds one process-wide override of the download options; the mutex lets one thread replace it
 * while others take whole copies, and nullopt clears it.
 */
#include "installer/download.h"

#include <mutex>

#include "installer/test_hooks.h"

namespace orvane::installer {

namespace {
std::mutex g_mutex;
std::optional<DownloadOptions> g_options;
}  // namespace

void set_default_download_options_for_test(std::optional<DownloadOptions> options) {
  std::lock_guard lock(g_mutex);
  g_options = std::move(options);
}

std::optional<DownloadOptions> test_hooks::download_options() {
  std::lock_guard lock(g_mutex);
  return g_options;
}

}  // namespace orvane::installer
