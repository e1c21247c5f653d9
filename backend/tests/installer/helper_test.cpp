/*
 * Checks both ends of the helper process: the entry point that parses its arguments, does the job
 * and leaves a small JSON result file, and the launcher that starts the helper and turns exit code
 * and result file into a status. The helper end runs inside the test process through helper_main
 * and try_run_helper. The launcher end meets a scripted elevator set with
 * platform::set_elevator_for_test, so no process is started. That elevator is shared state of the
 * whole process, and TearDown clears it after each test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "installer/common.h"
#include "installer/helper.h"
#include "platform/process.h"
#include "support/links.h"
#include "support/native_name.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("helper-test-" + *random_hex());
    fs::create_directories(dir);
    // Sixteen lowercase hex digits between "helper-" and ".result" form a name the helper accepts;
    // the malformed cases below show other forms being refused.
    result = dir / "helper-0123456789abcdef.result";
  }
  void TearDown() override {
    // The scripted elevators capture locals of the test body by reference, so one left in place
    // would point at dead variables in the next test.
    platform::set_elevator_for_test({});
    fs::remove_all(dir);
  }
  // Binary mode on both sides keeps bytes as they are, so the exact comparisons hold on Windows
  // too.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  fs::path dir;
  fs::path result;
};

// No value means "not a helper start", and the program goes on normally. The one case with a value
// has the switch at argv[1] and nothing after it: the helper takes over with an empty argument
// list and ends with 1. The match is exact in case.
TEST_F(HelperTest, SwitchOnlyAsFirstArgument) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<int> code;
  } cases[] = {
      {{"hub"}, std::nullopt},
      {{"hub", "--other"}, std::nullopt},
      {{"hub", "x", "--orvane-helper"}, std::nullopt},
      {{"hub", "--orvane-helper"}, 1},
      {{"hub", "--ORVANE-HELPER"}, std::nullopt},
  };
  for (auto& c : cases) {
    EXPECT_EQ(try_run_helper(static_cast<int>(c.argv.size()), const_cast<char**>(c.argv.data())), c.code)
        << c.argv.size();
  }
}

TEST_F(HelperTest, MalformedArgumentsEndWithOneAndWriteNothing) {
  const std::string pkg = (dir / "p.orvanepkg").string();
  const std::string man = (dir / "helper-0123456789abcdef.manifest").string();
  const std::string res = result.string();
  const std::string long_result = (dir / std::string(400, 'a')).string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // A valid call is either three arguments (uninstall, product, result) or five (install, package,
  // manifest, result, flag), so the verb must fit the count. Several cases carry a perfectly good
  // result path; even then no result file may appear, because nothing is written until all
  // arguments have passed.
  const std::vector<Case> cases = {
      {"no arguments", {}},
      {"two arguments", {"uninstall", "brivel"}},
      {"four arguments", {"install", pkg, man, res}},
      {"six arguments", {"install", pkg, man, res, "1", "x"}},
      {"wrong verb for three", {"install", "brivel", res}},
      {"wrong verb for five", {"uninstall", pkg, man, res, "1"}},
      {"relative result", {"install", pkg, man, "helper-0123456789abcdef.result", "1"}},
      {"relative package", {"install", "p.orvanepkg", man, res, "1"}},
      {"quote in manifest path", {"install", pkg, man + "\"", res, "1"}},
      {"control byte in path", {"install", pkg, man + "\x01", res, "1"}},
      {"DEL in path", {"install", pkg + "\x7f", man, res, "1"}},
      {"result path of 400 bytes", {"uninstall", "brivel", long_result}},
      {"result of another name form", {"uninstall", "brivel", (dir / "passwd").string()}},
      {"result with capital hex", {"uninstall", "brivel", (dir / "helper-0123456789ABCDEF.result").string()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper_main(c.args), 1) << c.what;
    EXPECT_TRUE(fs::is_empty(dir)) << c.what;
  }
}

TEST_F(HelperTest, OversizedManifestFileIsReportedInResult) {
  const auto man = dir / "helper-0123456789abcdef.manifest";
  // One byte more than 1 MiB (1,048,576). The arguments themselves are well formed, so this
  // failure comes after parsing and is told through the result file, unlike the malformed calls
  // above.
  write(man, std::string(1'048'577, 'x'));
  EXPECT_EQ(helper_main({"install", (dir / "p").string(), man.string(), result.string(), "1"}), 1);
  EXPECT_EQ(read(result), R"({"ok":false,"code":"too_large"})");
}

TEST_F(HelperTest, ResultFileNeverFollowsALink) {
  const auto victim = dir / "victim";
  write(victim, "keep");
  if (!test::make_symlink(victim, result)) GTEST_SKIP() << "this system makes no usable links";
  const auto man = dir / "helper-0123456789abcdef.manifest";
  // A manifest that can't be parsed makes the helper fail late enough to write a result, and that
  // write is what the link at the result path would redirect. The link has to be replaced by a
  // regular file, leaving its target as it was.
  write(man, "not a manifest");
  EXPECT_EQ(helper_main({"install", (dir / "p").string(), man.string(), result.string(), "0"}), 1);
  EXPECT_EQ(read(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(result));
  EXPECT_EQ(read(result), R"({"ok":false,"code":"manifest_format"})");
}

// The limit is inclusive: three bytes pass with limit 3 and give too_large with limit 2. The byte
// 0xff can't occur in UTF-8, and such text gives the same storage_error as a missing file.
TEST_F(HelperTest, ReadTextLimited) {
  const auto f = dir / "t";
  write(f, "abc");
  EXPECT_EQ(read_text_limited(f, 3).value(), "abc");
  EXPECT_EQ(read_text_limited(f, 2).error(), InstallerError::too_large);
  write(f, "ab\xff");
  EXPECT_EQ(read_text_limited(f, 10).error(), InstallerError::storage_error);
  EXPECT_EQ(read_text_limited(dir / "missing", 10).error(), InstallerError::storage_error);
}

TEST_F(HelperTest, ResultTexts) {
  EXPECT_EQ(helper_result_text({}), R"({"ok":true,"code":"ok"})");
  EXPECT_EQ(helper_result_text({}).size(), 23u);
  EXPECT_EQ(helper_result_text(fail(InstallerError::in_use)), R"({"ok":false,"code":"in_use"})");
  // Each argument is wrapped in plain double quotes. A quote inside an argument would end it
  // early, which is why the launcher refuses those.
  EXPECT_EQ(quote_helper_args({"uninstall", "brivel"}), (std::vector<std::string>{"\"uninstall\"", "\"brivel\""}));
}

// The launcher against a scripted helper: what it wrote and how it ended.
TEST_F(HelperTest, LauncherMapsOutcomes) {
  // For result_text, no value means the scripted helper leaves no file; for expected, it means
  // success. The exit member holds either an exit code or the reason the start failed.
  struct Case {
    const char* what;
    platform::ExitCode exit;
    std::optional<std::string> result_text;
    std::optional<InstallerError::Code> expected;
  };
  // Exit code 0 decides alone, whatever the file says. With exit code 1 the code in the file
  // counts, but just some codes pass through: "in_use" stays in_use, while "too_large" becomes
  // storage_error. The text needn't be complete JSON, as the case without a closing quote shows.
  // The oversized text is 28 bytes of valid result plus 4096 spaces, so its length alone rules it
  // out.
  const std::vector<Case> cases = {
      {"success", 0, R"({"ok":true,"code":"ok"})", std::nullopt},
      {"exit 0 wins over a failure text", 0, R"({"ok":false,"code":"in_use"})", std::nullopt},
      {"exit 0 without file", 0, std::nullopt, std::nullopt},
      {"kept code", 1, R"({"ok":false,"code":"in_use"})", InstallerError::in_use},
      {"cancelled kept", 1, R"({"ok":false,"code":"cancelled"})", InstallerError::cancelled},
      {"unknown_product kept", 1, R"({"ok":false,"code":"unknown_product"})", InstallerError::unknown_product},
      {"archive_rejected folded", 1, R"({"ok":false,"code":"archive_rejected"})", InstallerError::storage_error},
      {"permission_denied folded", 1, R"({"ok":false,"code":"permission_denied"})", InstallerError::storage_error},
      {"too_large folded", 1, R"({"ok":false,"code":"too_large"})", InstallerError::storage_error},
      {"no code member", 1, R"({"ok":false})", InstallerError::storage_error},
      {"code without closing quote", 1, R"({"ok":false,"code":"in_use)", InstallerError::in_use},
      {"no result file", 1, std::nullopt, InstallerError::storage_error},
      {"result over 4096 bytes", 1, R"({"ok":false,"code":"in_use"})" + std::string(4096, ' '), InstallerError::storage_error},
      {"declined", std::unexpected(platform::SpawnError::declined), std::nullopt, InstallerError::permission_denied},
      {"not started", std::unexpected(platform::SpawnError::failed), std::nullopt, InstallerError::storage_error},
  };
  for (const auto& c : cases) {
    write(result, "stale");
    std::vector<std::string> seen;
    // Plays the helper: it notes the arguments, writes the scripted result and hands back the
    // scripted outcome.
    platform::set_elevator_for_test([&](const fs::path&, const std::vector<std::string>& args) {
      seen = args;
      EXPECT_FALSE(fs::exists(result)) << c.what << ": a stale result must go before the start";
      if (c.result_text) write(result, *c.result_text);
      return c.exit;
    });
    const auto st = run_helper({"uninstall", "brivel", result.string()}, result);
    // The launcher puts the switch in front, and the elevator sees the arguments still without
    // quotes.
    EXPECT_EQ(seen, (std::vector<std::string>{"--orvane-helper", "uninstall", "brivel", result.string()})) << c.what;
    if (c.expected) {
      ASSERT_FALSE(st) << c.what;
      EXPECT_EQ(st.error(), *c.expected) << c.what << ": " << st.error().text();
    } else {
      EXPECT_TRUE(st) << c.what;
    }
    // Tests whether an exit code exists, not whether it is zero, so cases with exit code 1 are
    // included: once the helper has run, its result file is gone.
    if (c.exit) {
      EXPECT_FALSE(fs::exists(result)) << c.what;
    }
  }
}

TEST_F(HelperTest, LauncherRefusesQuotesBeforeStarting) {
  bool started = false;
  platform::set_elevator_for_test([&](const fs::path&, const std::vector<std::string>&) -> platform::ExitCode {
    started = true;
    return 0;
  });
  // Three ways to be refused: a quote in a plain argument, a quote in a path, and a path that
  // can't be written as Unicode text. The elevator must not be reached in any of them.
  EXPECT_EQ(run_helper({"uninstall", "bri\"vel", result.string()}, result).error(), InstallerError::invalid_input);
  EXPECT_EQ(run_helper_install(dir / "a\"b", dir / "m", result, true).error(), InstallerError::invalid_input);
  EXPECT_EQ(run_helper_install(dir / test::non_unicode_name("a", ""), dir / "m", result, true).error(),
            InstallerError::invalid_input);
  EXPECT_FALSE(started);
}

TEST_F(HelperTest, ReplaceFlagTravelsAsOneOrZero) {
  std::vector<std::string> seen;
  platform::set_elevator_for_test([&](const fs::path&, const std::vector<std::string>& args) -> platform::ExitCode {
    seen = args;
    return 0;
  });
  ASSERT_TRUE(run_helper_install(dir / "p", dir / "m", result, true));
  // The flag is the last argument; seen[0] is the switch, which puts the verb at seen[1].
  EXPECT_EQ(seen.back(), "1");
  ASSERT_TRUE(run_helper_install(dir / "p", dir / "m", result, false));
  EXPECT_EQ(seen.back(), "0");
  EXPECT_EQ(seen[1], "install");
}

}  // namespace
}  // namespace orvane::installer
