// The Windows executable's resources, its subsystem, and its helper mode's way out.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_roots.h"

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
  EXPECT_NE(manifest_text.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                               "</longPathAware>"),
            std::string::npos);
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

// A desktop program: the system opens no console for it.
TEST(WindowsExecutable, IsAGuiProgram) {
  std::ifstream in(exe_path().c_str(), std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  ASSERT_LT(static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), image.size());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// The process's exit code, waited for; -1 when it could not be run or did not end in a minute.
int run(const std::wstring& arguments) {
  std::wstring line = L"\"" + exe_path() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(exe_path().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return -1;
  }
  ::CloseHandle(process.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.hProcess, &code)) {
    ::TerminateProcess(process.hProcess, static_cast<UINT>(-1));
    code = static_cast<DWORD>(-1);
  }
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// Helper mode of the desktop program still ends with its exit code and writes its result file.
TEST(WindowsExecutable, HelperModeGivesItsExitCodeAndResultFile) {
  orvane::test::TempDir dir;
  const auto result = dir.path() / "helper-0123456789abcdef.result";
  const std::wstring quoted = L"\"" + result.native() + L"\"";
  EXPECT_EQ(run(L"--orvane-helper uninstall no-such-product " + quoted), 1);
  EXPECT_EQ(orvane::test::read_file(result), R"({"ok":false,"code":"unknown_product"})");
  EXPECT_EQ(run(L"--orvane-helper"), 1);
  EXPECT_EQ(run(L"--orvane-helper uninstall brivel relative.result"), 1) << "a relative result path is refused";
}

// One copy per user session: while a running copy holds the session's mutex, a start hands over
// to it and ends with 0; alone, start-up goes on (and ends on the missing web view, 101). The
// desktop program has no console, so only its exit code tells which way it went.
TEST(WindowsExecutable, SecondStartHandsOverToTheRunningCopy) {
  EXPECT_EQ(run(L""), 101);
  HANDLE running = ::CreateMutexW(nullptr, FALSE, L"Local\\com.orvaneaudio.hub.staging");
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(run(L""), 0);
  ::CloseHandle(running);
  EXPECT_EQ(run(L""), 101);
}

}  // namespace
