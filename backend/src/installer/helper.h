#pragma once
// The elevated helper: a second copy of this executable, started with "--orvane-helper", that
// does the file work the user may not do and reports through a one-line result file.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/error.h"

namespace orvane::installer {

inline constexpr std::string_view kHelperSwitch = "--orvane-helper";

// Helper side. Runs helper mode when argv[1] is the switch and gives its exit code (0 or 1);
// nothing for a normal start.
std::optional<int> try_run_helper(int argc, char** argv);
// The same over the process's arguments as UTF-8 texts, the program name first.
std::optional<int> try_run_helper(const std::vector<std::string>& args);
int helper_main(const std::vector<std::string>& args);

// Both sides: at most `limit` bytes of UTF-8 text.
Result<std::string> read_text_limited(const std::filesystem::path& path, std::size_t limit);

// Launcher side: blocks until the helper has ended.
Status run_helper_install(const std::filesystem::path& package, const std::filesystem::path& manifest,
                          const std::filesystem::path& result, bool replace);
Status run_helper(const std::vector<std::string>& args, const std::filesystem::path& result);
std::vector<std::string> quote_helper_args(const std::vector<std::string>& args);

// The result file's text for an outcome.
std::string helper_result_text(const Status& outcome);

}  // namespace orvane::installer
