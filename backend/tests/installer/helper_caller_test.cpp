// The real executable in its helper mode, started as pkexec would start it for a hostile local
// user: with that user's creation mask and as that user's elevated helper.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/catalog.h"
#include "installer/helper.h"
#include "installer/setup/windows.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/env.h"
#include "support/bundle_package.h"
#include "support/development_signer.h"
#include "support/manifest_signer.h"
#include "support/test_roots.h"
#include "support/untrusted_folders.h"
#include "helper_process_fixture.h"

namespace orvane::installer {
namespace {

// ---- The helper against a hostile caller -----------------------------------------------------

// How a child helper is started: its creation mask, and the user pkexec would name as its caller.
struct Start {
  mode_t mask = 022;
  // When empty, run_child leaves PKEXEC_UID as the test process has it; it sets the variable but
  // does not clear it.
  std::optional<uid_t> caller;
};

// Runs the helper; nothing when it had not ended after `deadline` (it is killed then).
std::optional<int> run_child(const fs::path& exe, std::vector<std::string> args, const Start& start,
                             std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  // Both inserts go to the front, so they are made in reverse: the child sees the executable, then
  // the helper switch, then the caller's arguments.
  args.insert(args.begin(), std::string(kHelperSwitch));
  args.insert(args.begin(), exe.string());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until execv has copied
  // them. The null pointer added after the loop is the end mark execv needs.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(start.mask);
    // The child keeps the user id of the test itself. This variable alone names the caller, as it
    // does under pkexec.
    if (start.caller) ::setenv("PKEXEC_UID", std::to_string(*start.caller).c_str(), 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // No child was started, so there is nothing to wait for, and the result is the same as for a
  // helper that ran out of time.
  if (pid < 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, which lets the loop watch the
  // deadline between polls.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // SIGKILL cannot be caught or ignored, so the blocking waitpid after it collects the child.
    // Without that pair a hanging helper would run on into the next case, or stay behind as a
    // zombie.
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal gives -1, so a crash cannot pass for the exit codes 0 and 1 the
  // tests expect. A failed execv shows up as 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every folder below `top` (itself included) that group or others may write.
std::vector<std::string> open_folders(const fs::path& top) {
  std::vector<std::string> out;
  const auto check = [&](const fs::path& p) {
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is not counted as a folder. A mode of
    // 0775 is listed because of its group write bit; 0755 is not.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      // std::to_string prints the mode in decimal: 0777 appears as 511 in a failure.
      out.push_back(p.lexically_relative(top).string() + " " + std::to_string(st.st_mode & 07777));
    }
  };
  // The iterator below yields only what lies under `top`, so the folder itself needs its own
  // check.
  check(top);
  for (const auto& e : fs::recursive_directory_iterator(top)) check(e.path());
  return out;
}

// Runs the helper as root while PKEXEC_UID names the user nobody, so tests can compare what root
// could do with what that caller may do. The tests are skipped without root or without such a
// user.
class HostileCallerTest : public HelperProcessTest {
 protected:
  void SetUp() override {
    HelperProcessTest::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the set-up here
    // would carry on, although the base had stopped before preparing the executable and packages.
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an elevated helper";
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user nobody";
    nobody = pw->pw_uid;
    // The caller's own data folder, which the caller may write.
    ASSERT_EQ(::chown(data.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  std::string res() const { return result.string(); }

  // Filled by SetUp. The initial 0 is root's id, so it must not be used as the caller before then.
  uid_t nobody = 0;
};

// The mask is inherited through fork and exec, so the caller can choose it. With mask 0000 a
// folder created with mode 0777 would stay writable for everyone unless the helper sets its own
// mask or modes.
TEST_F(HostileCallerTest, NoFolderWritableByOthersWhateverTheCallersMask) {
  for (const mode_t mask : {0000, 0002, 0020, 0022}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // Folders left from the previous mask would keep their old modes and hide a mistake, so each
    // round makes the helper create the whole tree again.
    fs::remove_all(roots.root() / "ProgramFilesCommon");
    fs::remove(result);
    ASSERT_EQ(run_child(exe, {"install", pkg1, man1, res(), "0"}, {mask, nobody}), 0);
    EXPECT_EQ(installed(), expected(Bundle::v1));
    // Comparing with an empty list, not just a count, makes a failure print the offending folders
    // and their modes.
    EXPECT_EQ(open_folders(roots.root() / "ProgramFilesCommon"), std::vector<std::string>{});
    struct stat st {};
    ASSERT_EQ(::stat(result.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody) << "the result file belongs to the caller";
    // 022 covers the write bits of group and others. A result file created as 0666 under mask 0000
    // would fail here, since 0666 & 022 is 022.
    EXPECT_EQ(st.st_mode & 022, 0u);
  }
}

TEST_F(HostileCallerTest, RefusesAPluginFolderOthersCanChange) {
  const fs::path common = roots.root() / "ProgramFilesCommon";
  const fs::path vst3 = roots.vst3_dir();
  const auto cases = test::untrusted_plugin_folders(roots);
  for (const auto& c : cases) {
    // Building the tree anew drops the mode and owner that the previous case set, so each case has
    // just one thing wrong.
    fs::remove_all(common);
    fs::create_directories(vst3);
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0) << c.what;
    if (c.owned_by_user) {
      // A group id of -1 tells chown to leave the group alone; only the owner changes.
      ASSERT_EQ(::chown(c.folder.c_str(), nobody, static_cast<gid_t>(-1)), 0);
    }
    fs::remove(result);
    EXPECT_EQ(run_child(exe, {"install", pkg1, man1, res(), "0"}, {022, nobody}), 1) << c.what;
    // The result file's own folder is in order here, so the refusal must reach the caller as a
    // written answer and not only as exit code 1.
    EXPECT_EQ(test::read_file(result), R"({"ok":false,"code":"storage_error"})") << c.what;
    EXPECT_EQ(installed(), expected(Bundle::none)) << c.what;
    // Nothing was placed either.
    EXPECT_TRUE(fs::is_empty(vst3)) << c.what;
  }
  // The same folders, made safe, are used.
  fs::remove_all(common);
  fs::remove(result);
  // Shows that the refusals above came from the folders: the same arguments and the same caller
  // succeed once the altered tree is gone.
  EXPECT_EQ(run_child(exe, {"install", pkg1, man1, res(), "0"}, {022, nobody}), 0);
  EXPECT_EQ(installed(), expected(Bundle::v1));
}

TEST_F(HostileCallerTest, ResultPathsTheCallerCouldNotUseAreRefusedUntouched) {
  // A folder only root may write, holding a file of the result's name form that must survive.
  const fs::path locked = roots.root() / "locked";
  fs::create_directories(locked);
  // The same file name as a valid result path, so that a refusal cannot be put down to the name.
  const fs::path victim = locked / result.filename();
  test::write_file(victim, "root's file");
  // A link in the caller's folder to the locked one, and a chain of two links.
  fs::create_directory_symlink(locked, data.path() / "link");
  fs::create_directory_symlink(data.path() / "link", data.path() / "link2");
  // A link to the caller's own folder: also refused, links are never followed.
  fs::create_directory(data.path() / "own");
  // The link's target belongs to the caller, so write permission alone would allow this path. Only
  // the rule against links can refuse it.
  ASSERT_EQ(::chown((data.path() / "own").c_str(), nobody, static_cast<gid_t>(-1)), 0);
  fs::create_directory_symlink(data.path() / "own", data.path() / "ownlink");
  const std::string name = result.filename().string();
  struct Case {
    const char* what;
    fs::path result;
    std::optional<uid_t> caller;
  };
  const std::vector<Case> cases = {
      {"a folder the caller cannot write", victim, nobody},
      {"through a linked folder", data.path() / "link" / name, nobody},
      {"through two links", data.path() / "link2" / name, nobody},
      {"through a link, even for root itself", data.path() / "link" / name, std::nullopt},
      {"through a link to the caller's own folder", data.path() / "ownlink" / name, nobody},
  };
  for (const auto& c : cases) {
    // The result path is the fourth argument of install but the third of uninstall, so both forms
    // are tried with each path.
    for (const auto& args : std::vector<std::vector<std::string>>{{"install", pkg1, man1, c.result.string(), "0"},
                                                                  {"uninstall", "brivel", c.result.string()}}) {
      // Only the exit code can report these refusals, because the helper must not write to the
      // path it was given.
      EXPECT_EQ(run_child(exe, args, {022, c.caller}), 1) << c.what << " " << args[0];
      EXPECT_EQ(test::read_file(victim), "root's file") << c.what << " " << args[0];
      EXPECT_TRUE(fs::is_empty(data.path() / "own")) << c.what;
      // Matters for the install form, where work done before the path check would leave a bundle.
      // Nothing is installed beforehand, so uninstall leaves an empty result either way.
      EXPECT_EQ(installed(), expected(Bundle::none)) << c.what << ": the work ran anyway";
    }
  }
}

// The helper runs as root and could open all of these files. Its answer must equal the one for a
// path that does not exist, or the caller could use it to learn about files it cannot read.
TEST_F(HostileCallerTest, InputsTheCallerCannotReadLookMissing) {
  // Root's own files: a folder only root may enter, and files only root may read.
  const fs::path secret_dir = roots.root() / "secret";
  fs::create_directories(secret_dir);
  ASSERT_EQ(::chmod(secret_dir.c_str(), 0700), 0);
  const fs::path hidden_manifest = secret_dir / man1.filename();
  const fs::path hidden_package = secret_dir / pkg1.filename();
  fs::copy_file(man1, hidden_manifest);
  fs::copy_file(pkg1, hidden_package);
  const fs::path private_manifest = roots.root() / man1.filename();
  const fs::path private_package = roots.root() / pkg1.filename();
  fs::copy_file(man1, private_manifest);
  fs::copy_file(pkg1, private_package);
  ASSERT_EQ(::chmod(private_manifest.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(private_package.c_str(), 0600), 0);
  // As root reads it: over the manifest limit, which would show its size class.
  const fs::path big_manifest = roots.root() / "helper-4444444444444444.manifest";
  // 1'048'577 is 2^20 + 1, one byte more than 1 MiB.
  test::write_file(big_manifest, std::string(1'048'577, 'x'));
  ASSERT_EQ(::chmod(big_manifest.c_str(), 0600), 0);
  const fs::path missing = data.path() / "missing";

  // The checks inside are EXPECT because the lambda returns a string; the bare return in ASSERT
  // would not compile there.
  const auto code_for = [&](const fs::path& package, const fs::path& manifest) {
    // Without this, a helper that wrote no result would leave the previous answer to be read
    // again, and the comparison would pass.
    fs::remove(result);
    EXPECT_EQ(run_child(exe, {"install", package, manifest, res(), "0"}, {022, nobody}), 1);
    return test::read_file(result);
  };
  const std::string missing_manifest = code_for(pkg1, missing);
  const std::string missing_package = code_for(missing, man1);
  // The two baselines are also compared with the literal text, so the equalities below cannot hold
  // between two answers that are wrong in the same way.
  EXPECT_EQ(missing_manifest, R"({"ok":false,"code":"storage_error"})");
  EXPECT_EQ(missing_package, R"({"ok":false,"code":"storage_error"})");
  EXPECT_EQ(code_for(pkg1, hidden_manifest), missing_manifest) << "manifest in a folder the caller cannot enter";
  EXPECT_EQ(code_for(pkg1, private_manifest), missing_manifest) << "manifest only root may read";
  EXPECT_EQ(code_for(pkg1, big_manifest), missing_manifest) << "large manifest only root may read";
  EXPECT_EQ(code_for(hidden_package, man1), missing_package) << "package in a folder the caller cannot enter";
  EXPECT_EQ(code_for(private_package, man1), missing_package) << "package only root may read";
  EXPECT_EQ(installed(), expected(Bundle::none));
}

// Opening a FIFO for reading normally blocks until some process opens it for writing, and here
// none does. A helper that simply opened its inputs would wait for ever with root's rights.
TEST_F(HostileCallerTest, AFifoAnswersAtOnce) {
  const fs::path fifo = data.path() / "helper-5555555555555555.manifest";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  for (const auto& [what, args] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"FIFO as manifest", {"install", pkg1, fifo, res(), "0"}},
           {"FIFO as package", {"install", fifo, man1, res(), "0"}},
       }) {
    // Tried with a named caller and without one, so that neither way of opening the inputs can
    // block.
    for (const auto caller : {std::optional<uid_t>(nobody), std::optional<uid_t>()}) {
      fs::remove(result);
      // On a hang run_child kills the helper after five seconds and returns nothing, which does
      // not equal 1.
      EXPECT_EQ(run_child(exe, args, {022, caller}, std::chrono::seconds(5)), 1) << what << ": the helper hangs";
      EXPECT_NE(test::read_file(result).find(R"("ok":false)"), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace orvane::installer
