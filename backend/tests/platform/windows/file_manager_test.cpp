// The file manager's command line: "/select," and the target in quotes, never escaped again.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <filesystem>

#include "platform/windows/explorer.h"

namespace {

TEST(ExplorerCommandLine, SelectsTheTargetAsItStands) {
  struct Case {
    const wchar_t* target;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"C:\\Program Files\\Common Files\\VST3\\Brivel.vst3",
       L"explorer.exe /select,\"C:\\Program Files\\Common Files\\VST3\\Brivel.vst3\""},
      {L"C:\\VST3\\", L"explorer.exe /select,\"C:\\VST3\\\""},  // a trailing backslash is not doubled
      {L"\\\\server\\share\\Brivel.vst3", L"explorer.exe /select,\"\\\\server\\share\\Brivel.vst3\""},
      {L"C:\\Pl\u00fcg-ins \u266b\\x", L"explorer.exe /select,\"C:\\Pl\u00fcg-ins \u266b\\x\""},
      // What is not valid Unicode is shown as U+FFFD.
      {L"C:\\a\xD800" L"b", L"explorer.exe /select,\"C:\\a\uFFFDb\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvane::platform::win::explorer_command_line(std::filesystem::path(c.target)), c.expected);
  }
}

TEST(ExplorerProgram, ComesFromTheWindowsFolder) {
  wchar_t folder[MAX_PATH];
  const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH);
  ASSERT_GT(n, 0u);
  const auto program = orvane::platform::win::explorer_program();
  ASSERT_TRUE(program);
  EXPECT_EQ(*program, std::filesystem::path(std::wstring(folder, n)) / L"explorer.exe");
  EXPECT_TRUE(program->is_absolute());
  EXPECT_TRUE(std::filesystem::exists(*program));
}

}  // namespace
