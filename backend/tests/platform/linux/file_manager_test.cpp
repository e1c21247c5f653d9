// Opening the product's folder through xdg-open: a failure that xdg-open reports, or no xdg-open
// at all, is a failure the page can show; a file manager that keeps xdg-open waiting is a success.
#include "platform/file_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/env.h"
#include "support/test_roots.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class FileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    test::set_env("PATH", bin.path().string());
  }
  void TearDown() override { test::set_env("PATH", saved_path_); }

  // An xdg-open that writes its arguments to `args`, then runs `body`.
  void fake_opener(const std::string& body) {
    const auto script = bin.path() / "xdg-open";
    test::write_file(script, "#!/bin/sh\necho \"$@\" > '" + args.string() + "'\n" + body + "\n");
    fs::permissions(script, fs::perms(0755));
  }

  test::TempDir bin;
  test::TempDir work;
  fs::path args = work.path() / "args";
  fs::path release = work.path() / "release";
  fs::path target = work.path() / "VST3" / "Brivel.vst3";
  std::string saved_path_;
};

TEST_F(FileManager, TheOpenersAnswerDecides) {
  const struct {
    const char* what;
    const char* body;  // none: no xdg-open on the path
    bool shown;
  } cases[] = {
      {"opened", "exit 0", true},
      {"no method available for opening the folder", "echo 'xdg-open: no method available' >&2; exit 3", false},
      {"the file manager's own failure", "exit 4", false},
      {"killed", "kill -9 $$", false},
      {"no xdg-open", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(bin.path() / "xdg-open");
    fs::remove(args);
    if (c.body != nullptr) fake_opener(c.body);
    EXPECT_EQ(show_in_file_manager(target), c.shown);
    if (c.body != nullptr) {
      EXPECT_EQ(test::read_file(args), target.parent_path().string() + "\n");
    }
  }
}

TEST_F(FileManager, AnOpenerKeptWaitingByTheFileManagerHasShownIt) {
  // Like a file manager run in the opener's foreground: xdg-open ends when it closes.
  // It ends once released, or once the test's folder is gone.
  fake_opener("while [ ! -e '" + release.string() + "' ] && [ -d '" + work.path().string() +
              "' ]; do /bin/sleep 0.05; done");
  const auto start = Clock::now();
  EXPECT_TRUE(show_in_file_manager(target));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  test::write_file(release, "");
}

}  // namespace
}  // namespace orvane::platform
