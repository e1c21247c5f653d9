// Starting programs on Windows: the argument vector survives the command line, exit codes come
// back, and the elevated start ("runas") waits for the program and reads its exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/program_file.h"
#include "support/env.h"
#include "support/setup_fixture.h"
#include "support/test_roots.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The setup fixture, named as an uninstaller, logs its arguments and ends with a chosen code.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(ORVANE_SETUP_FIXTURE, program);
    test::set_env("ORVANE_FIXTURE_LOG", log.string());
    test::set_env("ORVANE_FIXTURE_UNINSTALL", "exit=7");
  }
  void TearDown() override {
    test::unset_env("ORVANE_FIXTURE_LOG");
    test::unset_env("ORVANE_FIXTURE_UNINSTALL");
  }
  std::string logged() {
    const auto text = test::read_file(log);
    fs::remove(log);
    return text;
  }
  test::TempDir dir;
  fs::path program = dir.path() / "unins000.exe";
  fs::path log = dir.path() / "log.txt";
};

TEST_F(ProcessTest, ArgumentsSurviveTheCommandLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"},
      {"two words", "", "tab\there"},
      {"quote\"inside", "ends with backslash\\", "C:\\Program Files\\", "a\\\\\"b"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x99\xAB"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(platform::run_and_wait(program, args), 7);
    std::string expected = "uninstall";
    for (const auto& a : args) expected += "\t" + a;
    EXPECT_EQ(logged(), expected + "\n");
  }
  EXPECT_EQ(platform::run_and_wait(dir.path() / "missing.exe", {}), std::unexpected(platform::SpawnError::failed));
}

TEST_F(ProcessTest, HeldProgramRunsInItsFolderWithTheSystemsEnvironment) {
  const fs::path folder = dir.path() / "work folder";
  fs::create_directories(folder);
  fs::copy_file(program, folder / "unins000.exe");
  // Nothing of this process's environment reaches it: its settings come from the file above it.
  test::write_file(dir.path() / std::string(test::kFixtureEnvFile),
                   "ORVANE_FIXTURE_LOG=" + log.string() + "\nORVANE_FIXTURE_UNINSTALL=exit=3\n");
  test::set_env("ORVANE_FIXTURE_UNINSTALL", "exit=9");
  auto held = platform::Folder::open(folder);
  ASSERT_TRUE(held);
  auto file = platform::open_program_file(*held, folder / "unins000.exe");
  ASSERT_TRUE(file);
  EXPECT_EQ(platform::run_program_file_and_wait(*file, {"x"}, &*held), 3);
  EXPECT_EQ(logged(), "uninstall\tx\n");
}

TEST_F(ProcessTest, ElevatedStartWaitsAndReadsTheExitCode) {
  const std::vector<std::string> args = {"--orvane-helper", "uninstall", "brivel", "C:\\data\\helper-0.result"};
  EXPECT_EQ(platform::run_elevated_and_wait(program, args), 7);
  std::string expected = "uninstall";
  for (const auto& a : args) expected += "\t" + a;
  EXPECT_EQ(logged(), expected + "\n");
}

}  // namespace
}  // namespace orvane
