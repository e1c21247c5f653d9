#pragma once
// The content security policy the page runs under.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace orvane::shell {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};
using Policy = std::vector<Directive>;

Policy release_policy(std::string_view server_origin);
Policy development_policy(std::string_view dev_host_port);

// "name src src; name src"; no trailing separator.
std::string policy_text(const Policy& policy);

// The header for one served page: `policy` with each hash appended to its directive
// (script-src or style-src; a missing directive is added).
std::string policy_header(Policy policy, std::span<const PolicyHash> hashes);

}  // namespace orvane::shell
