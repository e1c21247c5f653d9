#pragma once
// Starting programs and waiting for them: the own executable, elevated or as is.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/program_file.h"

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

// Starts a program that runs on someone's behalf, possibly with administrator rights (a
// product's setup program or its uninstaller), from the held file, and waits for it without a
// time-out. It starts clean: on Linux with only the search path kProgramPath and what its window
// needs (DISPLAY, XAUTHORITY, LANG) of the environment and only descriptors 0 to 2, on Windows
// with the system's environment and no inherited handle; its working folder is `program_folder`,
// the held folder the program file lies in, or when null the system's root folder (Linux) or
// system folder (Windows). Its window is shown as it asks. Its exit code is the program's own (on
// Linux only its low eight bits survive). SpawnError::failed when it cannot be started (such as
// bytes that are no program of this system) or waited for.
ExitCode run_program_file_and_wait(const ProgramFile& program, const std::vector<std::string>& args,
                                   const Folder* program_folder);

// The search path such a program gets on Linux.
inline constexpr std::string_view kProgramPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// Tests stand in for the elevation (an empty function restores it) and for the executable path.
// Builds with tests only.
void set_elevator_for_test(Launcher launcher);
void set_own_executable_for_test(std::optional<std::filesystem::path> path);

}  // namespace orvane::platform
