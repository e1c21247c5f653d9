#pragma once
// Starting programs and waiting for them: the own executable, elevated or as is.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

enum class SpawnError {
  declined,  // the user refused the elevation request
  failed,    // the program could not be started or waited for
};

using ExitCode = std::expected<int, SpawnError>;
using Launcher = std::function<ExitCode(const std::filesystem::path& program, const std::vector<std::string>& args)>;

// Full path of the running executable.
std::optional<std::filesystem::path> own_executable();

// Runs `program` with administrator rights and waits for it without a time-out. A process that
// already has them starts it directly; otherwise the system's elevation prompt (pkexec) asks.
ExitCode run_elevated_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args);

// Runs `program` as this user and waits for it without a time-out.
ExitCode run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args);

// Tests stand in for the elevation (an empty function restores it) and for the executable path.
void set_elevator_for_test(Launcher launcher);
void set_own_executable_for_test(std::optional<std::filesystem::path> path);

}  // namespace orvane::platform
