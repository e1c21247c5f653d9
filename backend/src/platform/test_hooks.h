#pragma once
// Where tests stand in for the system: the clock, the random source, the file manager, the system
// folders, elevation and the own executable's path. Builds with tests (ORVANE_TEST_HOOKS) keep
// what the tests set (through the *_for_test setters of each part's header) in the
// *_test_hooks.cpp files; every other build gets the inline answers below, "no stand-in", and has
// neither the setters nor anything they set.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"

namespace orvane::platform::test_hooks {

#if ORVANE_TEST_HOOKS
std::optional<std::uint64_t> pinned_clock();
// The stand-in generator's answer.
std::optional<bool> stand_in_random(std::span<std::uint8_t> out);
// The stand-in file manager's answer.
std::optional<bool> stand_in_file_manager(const std::filesystem::path& target);
// Where a test moved the root (an empty path: made it unavailable).
std::optional<std::filesystem::path> moved_root(Root root);
// The stand-in elevation's outcome, run on the caller's thread.
std::optional<ExitCode> stand_in_elevation(const std::filesystem::path& program, const std::vector<std::string>& args);
std::optional<std::filesystem::path> stand_in_own_executable();
#else
inline std::optional<std::uint64_t> pinned_clock() { return std::nullopt; }
inline std::optional<bool> stand_in_random(std::span<std::uint8_t>) { return std::nullopt; }
inline std::optional<bool> stand_in_file_manager(const std::filesystem::path&) { return std::nullopt; }
inline std::optional<std::filesystem::path> moved_root(Root) { return std::nullopt; }
inline std::optional<ExitCode> stand_in_elevation(const std::filesystem::path&, const std::vector<std::string>&) {
  return std::nullopt;
}
inline std::optional<std::filesystem::path> stand_in_own_executable() { return std::nullopt; }
#endif

}  // namespace orvane::platform::test_hooks
