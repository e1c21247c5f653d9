#pragma once
// The temporary siblings through which a record file of the data folder is rewritten, and the
// clearing of those that interrupted rewrites left behind.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::installer {

// "<name>.<hex>.tmp".
std::string temporary_name(std::string_view name, std::string_view hex);

// Removes the files in `folder` named exactly "<name>.<16 lower-case hex>.tmp": temporaries of
// `name` whose rewrite was cut off before its rename. Only call it right after a rewrite of `name`
// succeeded, while no other rewrite of it runs. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view name);

}  // namespace orvane::installer
