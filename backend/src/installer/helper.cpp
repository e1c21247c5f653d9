// Placeholder until the helper mode lands: the flag is recognised and refused.
#include "installer/helper.h"

#include <string_view>

namespace orvane::installer {

std::optional<int> try_run_helper(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--orvane-helper") return 1;
  return std::nullopt;
}

}  // namespace orvane::installer
