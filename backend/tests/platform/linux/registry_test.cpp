// The registry stand-in's value files as someone who may write below its folder would leave them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/catalog.h"
#include "installer/setup/windows.h"
#include "platform/registry.h"
#include "support/setup_package.h"
#include "support/test_roots.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;

// Stores a proper value first, then puts other things in its file's place and reads the value
// again through the installer's own reader. An absent value and a wrongly refused one look the
// same, so the last two cases prove that good files are still read.
TEST(RegistryStandIn, ValueFilesThatAreNoValueCountAsAbsent) {
  test::TestRoots roots;
  const auto key = test::uninstall_key();
  const auto set = [&](std::u16string_view name, std::u16string_view text) {
    ASSERT_TRUE(platform::reg_set_string(platform::RegistryRoot::local_machine, platform::RegistryView::bits64, key,
                                         name, text));
  };
  set(u"DisplayName", u"Brivel");
  // The reader is given the key with its NUL counted in the string, while reg_set_string above
  // takes it without one.
  std::u16string sub_key = key;
  sub_key.push_back(u'\0');
  const fs::path folder = roots.root() / "registry" / "HKLM" / "SOFTWARE" / "Microsoft" / "Windows" /
                          "CurrentVersion" / "Uninstall" / std::string(find_product("brivel")->uninstall_key);
  const fs::path value = folder / "=DisplayName";
  const fs::path elsewhere = roots.root() / "elsewhere";
  // Proves that the path built by hand is the file the store really uses; with a wrong path, the
  // cases that expect no value would pass without testing anything.
  ASSERT_TRUE(fs::exists(value));
  fs::copy_file(value, elsewhere);
  // The first four bytes, the type, are reused below to build files that differ from a good one
  // only in their text.
  const std::string good = test::read_file(value);

  // "aa" as UTF-16LE is U+6161: the longest value that is read, 1,023 of them.
  std::string longest;
  for (int i = 0; i < 1023; ++i) longest += "\xE6\x85\xA1";
  struct Case {
    const char* what;
    std::function<void()> put;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(value.c_str(), 0644), 0); }, std::nullopt},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", value); }, std::nullopt},
      {"a link to a good value file", [&] { fs::create_symlink(elsewhere, value); }, std::nullopt},
      {"a folder", [&] { fs::create_directory(value); }, std::nullopt},
      // The type, 1,024 units without their NUL, and far more after them.
      {"a value far over the limit", [&] { test::write_file(value, good.substr(0, 4) + std::string(8 << 20, 'a')); },
       std::nullopt},
      {"1,024 units: no room for the NUL", [&] { test::write_file(value, good.substr(0, 4) + std::string(2048, 'a')); },
       std::nullopt},
      {"1,023 units and the NUL", [&] {
         // 4 bytes of type, 2,046 of text and 2 of NUL: 1,023 units and their end, one unit less
         // of text than the case above, which is refused.
         test::write_file(value, good.substr(0, 4) + std::string(2046, 'a') + std::string(2, '\0'));
       }, longest},
      {"a good value file", [&] { test::write_file(value, good); }, std::string("Brivel")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away a link and not its target, so "elsewhere" survives. The name has to be free,
    // because mkfifo and create_symlink fail on an existing one.
    fs::remove_all(value);
    c.put();
    // A plain open of a FIFO waits for a writer and /dev/zero has no end, so a reader that does
    // not check the file's kind would hang here rather than fail.
    EXPECT_EQ(read_registry_string(platform::RegistryRoot::local_machine, sub_key, "DisplayName"), c.expected);
  }
}

}  // namespace
}  // namespace orvane::installer
