/*
 * Builds the content security policies as lists of directives and renders them as header text. The
 * hashes of a served page are merged into a copy of the policy just before rendering, so the base
 * policy can be reused for other pages.
 */
#include "shell/policy.h"

namespace orvane::shell {

// The bridge travels over the web view's script messages, not over a request the policy sees,
// so connect-src names only the servers the page really talks to.
Policy release_policy(std::string_view server_origin) {
  const std::string server(server_origin);
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", server}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", server}},
  };
}

Policy development_policy(std::string_view dev_host_port) {
  const std::string dev(dev_host_port);
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", "http://" + dev, "ws://" + dev}},
  };
}

std::string policy_text(const Policy& policy) {
  std::string out;
  for (const Directive& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string policy_header(Policy policy, std::span<const PolicyHash> hashes) {
  for (const PolicyHash& hash : hashes) {
    const std::string_view name = hash.directive == HashDirective::script ? "script-src" : "style-src";
    // Searched afresh for each hash, because push_back may move the directives and leave an
    // earlier pointer dangling.
    Directive* target = nullptr;
    for (Directive& d : policy) {
      if (d.name == name) target = &d;
    }
    if (target == nullptr) {
      policy.push_back({std::string(name), {}});
      target = &policy.back();
    }
    // Browsers ignore 'unsafe-inline' in a list that also holds a hash, so adding a style hash
    // changes what that directive permits.
    target->sources.emplace_back(hash.source);
  }
  return policy_text(policy);
}

}  // namespace orvane::shell
