/*
 * Checks how the application's self-description resolves the downloads folder from the environment
 * and writes it as JSON. Each test starts with XDG_DATA_HOME and HOME removed, sets what it needs,
 * then calls app_info_body() and looks at the struct or its JSON text. The environment belongs to
 * the whole process, so the fixture puts the earlier values back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/app_info.h"

namespace orvane::lib {
namespace {

// Sets the application-data variables for one test and restores them afterwards.
class DataHomeEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // The text is copied before unsetenv, because the pointer from getenv may not outlive a
      // change to the environment.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // An empty optional means the variable was unset, which TearDown keeps apart from one set to an
  // empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

#if defined(ORVANE_RELEASE)
constexpr const char* kDebugJson = "false";
#else
constexpr const char* kDebugJson = "true";
#endif

TEST_F(DataHomeEnv, AnswerInMemberOrderWithDownloadsFolder) {
  ::setenv("XDG_DATA_HOME", "/home/\xC3\xA9l\xC3\xA8ve/data \"q\"", 1);
  EXPECT_EQ(app_info_body().to_json(),
            std::string(R"({"name":"Orvane Hub Staging","version":"0.1.0","os":"linux","arch":"x86_64","debug":)") +
                kDebugJson +
                R"(,"downloadDir":"/home/élève/data \"q\"/Orvane Audio Labs/Hub/Downloads"})");
}

// An empty or relative XDG_DATA_HOME counts as unset and HOME takes over; "relative" with an empty
// HOME leaves no folder at all.
TEST_F(DataHomeEnv, FolderResolution) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    std::optional<std::string> download_dir;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data/Orvane Audio Labs/Hub/Downloads"},
      {nullptr, "/home/u", "/home/u/.local/share/Orvane Audio Labs/Hub/Downloads"},
      {"", "/home/u", "/home/u/.local/share/Orvane Audio Labs/Hub/Downloads"},
      {"relative/data", "/home/u", "/home/u/.local/share/Orvane Audio Labs/Hub/Downloads"},
      {nullptr, nullptr, std::nullopt},
      {"relative", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both variables are set or removed in each round, so no value carries over from the case
    // before.
    for (auto [name, value] : {std::pair{"XDG_DATA_HOME", c.xdg_data_home}, {"HOME", c.home}}) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    const auto info = app_info_body();
    EXPECT_EQ(info.download_dir, c.download_dir) << (c.xdg_data_home ? c.xdg_data_home : "(unset)") << ' '
                                                 << (c.home ? c.home : "(unset)");
    EXPECT_EQ(info.name, "Orvane Hub Staging");
  }
}

TEST_F(DataHomeEnv, UnresolvableFolderIsNull) {
  EXPECT_TRUE(app_info_body().to_json().ends_with(R"("os":"linux","arch":"x86_64","debug":)" +
                                                  std::string(kDebugJson) + R"(,"downloadDir":null})"));
}

// The byte FF is not valid UTF-8, so it comes out as U+FFFD, the three bytes EF BF BD.
TEST_F(DataHomeEnv, NonUnicodeFolderStillGivesValidJson) {
  ::setenv("XDG_DATA_HOME", "/data/\xFF", 1);
  EXPECT_EQ(app_info_body().download_dir, "/data/\xEF\xBF\xBD/Orvane Audio Labs/Hub/Downloads");
}

}  // namespace
}  // namespace orvane::lib
