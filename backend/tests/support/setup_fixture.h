#pragma once
// What the test setup program (tests/fixtures/setup_program.cpp) installs, shared with the tests
// that check it. The same executable is the setup program and, installed as "unins000.exe", its
// uninstaller.
//
// Environment (the engine starts a setup program without arguments):
//   ORVANE_FIXTURE_SETUP      comma-separated: exit=N (end with N, install nothing), delay=MS (wait
//                             first), files=wrong (one bundle file differs from kSetupBundleFiles),
//                             version=X.Y.Z (DisplayVersion; else the version in a last line
//                             "orvane-setup-version=X.Y.Z" appended to the program, else 1.0.0),
//                             date=TEXT (InstallDate), hold=FILE (after the log line, wait until FILE
//                             exists, at most a minute)
//   ORVANE_FIXTURE_UNINSTALL  comma-separated: exit=N (end with N, remove nothing), delay=MS (end at
//                             once with 0, a copy removes everything after MS), leave=entry|file
//                             (keep the Uninstall key, or one file of the bundle folder)
//   ORVANE_FIXTURE_LOG        a file to which each run appends one line: "setup<TAB>cwd<TAB>argv[0]" or
//                             "uninstall<TAB>arg<TAB>arg..."
//   ORVANE_FIXTURE_RECORD     a file to which each run (Linux) appends how it was started: "cwd<TAB>path",
//                             "fd<TAB>n" for each open descriptor, "env<TAB>NAME=VALUE" for each
//                             variable it was given, then "end"
// Roots come from ORVANE_TEST_ROOT like every spawned copy of the engine's platform layer. The
// engine starts setup programs and uninstallers with a clean environment, so the fixture also
// looks for kFixtureEnvFile in the folders above its own file: the folder holding it is the test
// root, and its lines "NAME=VALUE" set the variables above.
// With the single argument --files it prints kSetupBundleFiles as JSON and ends.

#include <map>
#include <string>
#include <string_view>

namespace orvane::test {

// Relative path inside the bundle folder -> content, as the fixture writes them.
inline const std::map<std::string, std::string>& setup_bundle_files() {
  static const std::map<std::string, std::string> files{
      {"Contents/x86_64-win/Brivel.vst3", "Brivel placed by its own setup program\n"},
      {"Contents/Resources/moduleinfo.json", "{\"Name\":\"Brivel\"}\n"},
  };
  return files;
}

// Files the setup program adds that no manifest lists (allowed by the lenient check).
inline constexpr std::string_view kSetupExtraFile = "Contents/Resources/setup.log";

inline constexpr std::string_view kSetupInstallLocation = "C:\\Program Files\\Brivel";
inline constexpr std::string_view kSetupUninstaller = "unins000.exe";
inline constexpr std::string_view kSetupDefaultVersion = "1.0.0";
inline constexpr std::string_view kSetupDefaultDate = "20240229";
inline constexpr std::string_view kFixtureEnvFile = "orvane-fixture.env";

}  // namespace orvane::test
