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

// Starts a program that the engine wrote itself (a product's setup program) as this process's
// user, in `working_folder`, with its window shown normally, and waits for it without a time-out.
// Its exit code is the program's own (on Linux only its low eight bits survive). SpawnError::failed
// when it cannot be started (such as bytes that are no program of this system) or waited for.
ExitCode run_program_in_folder_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_folder);

// Tests stand in for the elevation (an empty function restores it) and for the executable path.
// Builds with tests only.
void set_elevator_for_test(Launcher launcher);
void set_own_executable_for_test(std::optional<std::filesystem::path> path);

}  // namespace orvane::platform
