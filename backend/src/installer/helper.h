#pragma once
// The elevated helper mode of the executable ("--orvane-helper ...").

#include <optional>

namespace orvane::installer {

// Runs helper mode when argv[1] is "--orvane-helper" and gives its exit code (0 or 1);
// nothing when the process is a normal start.
std::optional<int> try_run_helper(int argc, char** argv);

}  // namespace orvane::installer
