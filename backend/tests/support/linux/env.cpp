/*
 * Changes the calling process's own environment through POSIX calls.
 */
#include <cstdlib>

#include "support/env.h"

namespace orvane::test {

// The 1 lets a new value replace an existing one.
void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace orvane::test
