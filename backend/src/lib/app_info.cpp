/*
 * Gathers build-time constants and one path looked up at run time into a record, then writes that
 * record as JSON by hand. The platform, architecture and debug values are fixed by the
 * preprocessor; the downloads folder alone depends on the user's environment.
 */
#include "lib/app_info.h"

#include "installer/common.h"
#include "installer/json_writer.h"
#include "platform/app_data.h"
#include "platform/fs.h"

namespace orvane::lib {

namespace {

// The platform this program is built for, in the names the page shows.
constexpr const char* kOs =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "macos";
#else
    "linux";
#endif

// Describes the build target, not the machine: an x86_64 build running under emulation still
// reports x86_64.
constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
    "unknown";
#endif

// Development builds say so; the delivered application does not.
#if defined(ORVANE_RELEASE)
constexpr bool kDebug = false;
#else
// Only ORVANE_RELEASE decides this; an optimised build without that macro still reports true.
constexpr bool kDebug = true;
#endif

}  // namespace

AppInfo app_info_body() {
  AppInfo info;
  info.name = kAppName;
  info.version = ORVANE_APP_VERSION;
  info.os = kOs;
  info.arch = kArch;
  info.debug = kDebug;
  // When the base folder cannot be resolved, `download_dir` stays empty and the rest of the record
  // is still filled.
  if (const auto base = platform::local_app_data_dir()) {
    info.download_dir = platform::path_text_lossy(installer::storage_paths(*base).downloads_dir);
  }
  return info;
}

std::string AppInfo::to_json() const {
  std::string out = "{\"name\":";
  // Values go through the JSON writer for quoting and escaping, which a path with backslashes
  // needs; the keys are plain literals.
  installer::append_json_string(out, name);
  out += ",\"version\":";
  installer::append_json_string(out, version);
  out += ",\"os\":";
  installer::append_json_string(out, os);
  out += ",\"arch\":";
  installer::append_json_string(out, arch);
  out += ",\"debug\":";
  out += debug ? "true" : "false";
  out += ",\"downloadDir\":";
  if (download_dir) {
    installer::append_json_string(out, *download_dir);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

}  // namespace orvane::lib
