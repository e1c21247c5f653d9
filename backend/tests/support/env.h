#pragma once
// Environment variables for tests and the programs they start.

#include <string>

namespace orvane::test {

void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace orvane::test
