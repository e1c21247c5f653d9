// The Windows executable's resources and its two ways out before any window exists.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring exe_path() {
  const std::string narrow = ORVANE_HUB_EXE;
  return std::wstring(narrow.begin(), narrow.end());
}

std::wstring version_text(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return L"";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(WindowsExecutable, CarriesIconGroupVersionBlockAndManifest) {
  HMODULE module = ::LoadLibraryExW(exe_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(::FindResourceW(module, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
  HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(manifest, nullptr);
  const char* text = static_cast<const char*>(::LockResource(::LoadResource(module, manifest)));
  const std::string manifest_text(text, ::SizeofResource(module, manifest));
  EXPECT_NE(manifest_text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest_text.find("version=\"6.0.0.0\""), std::string::npos);
  ::FreeLibrary(module);

  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe_path().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe_path().c_str(), 0, size, block.data()));
  EXPECT_EQ(version_text(block, L"CompanyName"), L"Orvane Audio Labs");
  EXPECT_EQ(version_text(block, L"FileDescription"), L"Orvane Hub Staging");
  EXPECT_EQ(version_text(block, L"ProductName"), L"Orvane Hub Staging");
  EXPECT_EQ(version_text(block, L"FileVersion"), L"0.1.0");
  EXPECT_EQ(version_text(block, L"ProductVersion"), L"0.1.0");
}

// The exit code of a normal start (no arguments), waited for.
DWORD start_and_wait() {
  std::wstring line = L"\"" + exe_path() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0xFFFFFFFFu;
  }
  ::WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0xFFFFFFFFu;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

// One copy per user session: while a running copy holds the session's mutex, a start hands over
// to it and ends with 0; alone, start-up goes on (and ends on the missing web view, 101).
TEST(WindowsExecutable, SecondStartHandsOverToTheRunningCopy) {
  EXPECT_EQ(start_and_wait(), 101u);
  HANDLE running = ::CreateMutexW(nullptr, FALSE, L"Local\\com.orvaneaudio.hub.staging");
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(start_and_wait(), 0u);
  ::CloseHandle(running);
  EXPECT_EQ(start_and_wait(), 101u);
}

}  // namespace
