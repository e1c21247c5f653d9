/*
 * Checks how the uninstall entry that a setup program leaves in the registry becomes a version,
 * two paths and a date, and which entries are refused. The fixture writes the values under one key
 * and puts real files below a drives folder in the test root, because an entry counts only if its
 * uninstaller exists as a file. The rules are tried by changing one value of a good set at a time,
 * so each result has a single cause. Later tests follow the same data down to the raw registry
 * strings and up to the install info; date parsing and path conversion are tested without registry
 * or files.
 */
#include <gtest/gtest.h>

#include <map>

#include "installer/catalog.h"
#include "installer/setup/windows.h"
#include "platform/registry.h"
#include "support/native_name.h"
#include "support/test_roots.h"

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using platform::RegistryView;

// The result is dereferenced unchecked, so the catalog has to contain this product.
const KnownProduct& brivel() { return *find_product("brivel"); }

// Has to be the key the catalog gives for the product: the tests write here, while the code under
// test looks under brivel().uninstall_key.
const std::u16string kKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6B1D0E52-7A94-4C3F-8E21-D5A0B7C9F314}_is1";

// Values as a setup program registers them; an absent optional leaves the value out.
using Values = std::map<std::u16string, std::optional<std::u16string>>;

// The location and the uninstaller belong together: the second must lie directly in the first. A
// test that moves one has to move the other or expect a refusal.
Values good_values() {
  return {
      {u"DisplayName", u"Brivel"},
      {u"DisplayVersion", u"1.4.2"},
      {u"InstallDate", u"20240229"},
      {u"InstallLocation", u"C:\\Program Files\\Brivel"},
      {u"UninstallString", u"\"C:\\Program Files\\Brivel\\unins000.exe\""},
  };
}

class SetupEntryTest : public ::testing::Test {
 protected:
  test::TestRoots roots;
  fs::path drives = roots.root() / "drives";
  // Where C:\Program Files\Brivel from the registry values is found in the test root: the drive
  // letter becomes a lower-case folder below drives.
  fs::path location = drives / "c" / "Program Files" / "Brivel";

  void write_values(const Values& values, RegistryView view = RegistryView::bits64) {
    // The 64-bit key goes first, whichever view is written. Otherwise a value left out of this set
    // would survive from the previous case, and a 32-bit entry could be hidden by an older 64-bit
    // one.
    platform::reg_delete_key(RegistryRoot::local_machine, RegistryView::bits64, kKey);
    for (const auto& [name, value] : values) {
      if (value) {
        ASSERT_TRUE(platform::reg_set_string(RegistryRoot::local_machine, view, kKey, name, *value));
      }
    }
  }
};

TEST_F(SetupEntryTest, ConsistencyRules) {
  // These files make the refusals telling: setup.exe exists, so only its name can rule it out, and
  // unins-dir.exe has a fitting name but is a folder. unins999.exe is left out on purpose.
  test::write_file(location / "unins000.exe", "MZ");
  test::write_file(location / "UNINS001.EXE", "MZ");
  test::write_file(location / "uninstall.exe", "MZ");
  test::write_file(location / "setup.exe", "MZ");
  fs::create_directories(location / "unins-dir.exe");
  // The place of \\server\share\Brivel in the test root, for the network case at the end.
  test::write_file(drives / "unc" / "server" / "share" / "Brivel" / "unins000.exe", "MZ");

  // Separators, single dots and the drive letter's case are evened out before the folders are
  // compared, but the case of folder names counts. The date is optional: missing or malformed, it
  // does not spoil the entry. The name holding a NUL is built with its length, 6 + 1 + 4 = 11
  // units, since the literal alone would end at the NUL.
  struct Case {
    const char* what;
    std::u16string name;
    std::optional<std::u16string> value;
    bool valid;
  } cases[] = {
      {"as registered", u"DisplayName", u"Brivel", true},
      {"unquoted uninstaller", u"UninstallString", u"C:\\Program Files\\Brivel\\unins000.exe", true},
      {"white space around", u"UninstallString", u" \t\"C:\\Program Files\\Brivel\\unins000.exe\"\r\n", true},
      {"arguments after the quoted path", u"UninstallString", u"\"C:\\Program Files\\Brivel\\unins000.exe\" /SILENT", false},
      {"capital uninstaller name", u"UninstallString", u"C:\\Program Files\\Brivel\\UNINS001.EXE", true},
      {"uninstall.exe", u"UninstallString", u"C:\\Program Files\\Brivel\\uninstall.exe", true},
      {"setup.exe", u"UninstallString", u"C:\\Program Files\\Brivel\\setup.exe", false},
      {"uninstaller missing", u"UninstallString", u"C:\\Program Files\\Brivel\\unins999.exe", false},
      {"uninstaller is a folder", u"UninstallString", u"C:\\Program Files\\Brivel\\unins-dir.exe", false},
      {"no file name", u"UninstallString", u"C:\\Program Files\\Brivel\\", false},
      {"bare file name", u"UninstallString", u"unins000.exe", false},
      {"uninstaller in another folder", u"UninstallString", u"C:\\Program Files\\unins000.exe", false},
      {"repeated separators and dots", u"UninstallString", u"C:\\Program Files\\.\\Brivel\\\\unins000.exe", true},
      {"slashes", u"UninstallString", u"C:/Program Files/Brivel/unins000.exe", true},
      {"trailing backslashes", u"InstallLocation", u"C:\\Program Files\\Brivel\\\\", true},
      {"trailing slash", u"InstallLocation", u"C:\\Program Files\\Brivel/", true},
      {"drive letter case", u"InstallLocation", u"c:\\Program Files\\Brivel", true},
      {"folder name case", u"InstallLocation", u"C:\\program files\\Brivel", false},
      {"drive root", u"InstallLocation", u"C:\\", false},
      {"bare drive", u"InstallLocation", u"C:", false},
      {"drive-relative", u"InstallLocation", u"C:Program Files\\Brivel", false},
      {"rooted without drive", u"InstallLocation", u"\\Program Files\\Brivel", false},
      {"relative", u"InstallLocation", u"Program Files\\Brivel", false},
      {"install location missing", u"InstallLocation", std::nullopt, false},
      {"name in lower case", u"DisplayName", u"brivel", false},
      {"name with trailing blank", u"DisplayName", u"Brivel ", false},
      {"name missing", u"DisplayName", std::nullopt, false},
      {"name with unpaired surrogate", u"DisplayName", std::u16string(u"Brivel") + char16_t(0xd800), false},
      {"name with lone low surrogate", u"DisplayName", std::u16string(1, char16_t(0xdc00)) + u"Brivel", false},
      {"name ends at its first NUL", u"DisplayName", std::u16string(u"Brivel\0junk", 11), true},
      {"two-part version", u"DisplayVersion", u"1.4", false},
      {"four-part version", u"DisplayVersion", u"1.4.2.0", false},
      {"version missing", u"DisplayVersion", std::nullopt, false},
      {"install date missing", u"InstallDate", std::nullopt, true},
      {"install date malformed", u"InstallDate", u"2024-02-29", true},
      {"uninstall string missing", u"UninstallString", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto values = good_values();
    // Replaces the good value; nullopt makes write_values() leave it out.
    values[c.name] = c.value;
    write_values(values);
    EXPECT_EQ(validated_uninstall_entry(brivel()).has_value(), c.valid);
  }

  // A network share is an absolute location too.
  auto values = good_values();
  values[u"InstallLocation"] = u"\\\\server\\share\\Brivel";
  values[u"UninstallString"] = u"\\\\server\\share\\Brivel\\unins000.exe";
  write_values(values);
  EXPECT_TRUE(validated_uninstall_entry(brivel()));
}

TEST_F(SetupEntryTest, ValidEntryGivesPathsAndDate) {
  test::write_file(location / "unins000.exe", "MZ");
  write_values(good_values());
  const auto entry = validated_uninstall_entry(brivel());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->version, "1.4.2");
  // The entry carries the paths as found on this system, below drives, not the registry's own
  // text.
  EXPECT_EQ(entry->install_location, location);
  EXPECT_EQ(entry->uninstaller, location / "unins000.exe");
  EXPECT_EQ(entry->installed_at, 1709208000u);  // 2024-02-29 12:00:00 UTC
}

TEST_F(SetupEntryTest, OnlyThe64BitViewCounts) {
  test::write_file(location / "unins000.exe", "MZ");
  write_values(good_values(), RegistryView::bits32);
  // Already the plain read finds nothing, so it is the view and not a failed rule that keeps the
  // entry out.
  EXPECT_FALSE(read_uninstall_entry(brivel().uninstall_key));
  EXPECT_FALSE(validated_uninstall_entry(brivel()));
}

TEST_F(SetupEntryTest, ValuesOfAnotherTypeAreAbsent) {
  test::write_file(location / "unins000.exe", "MZ");
  write_values(good_values());
  // Six letters of two bytes each, low byte first, and a two-byte NUL: 14 bytes. The string case
  // below passes the first 12, which drops just the NUL.
  const std::uint8_t utf16_brivel[] = {'B', 0, 'r', 0, 'i', 0, 'v', 0, 'e', 0, 'l', 0, 0, 0};
  constexpr std::uint32_t kRegBinary = 3;  // the text's bytes, stored as another type
  ASSERT_TRUE(platform::reg_set_value(RegistryRoot::local_machine, RegistryView::bits64, kKey, u"DisplayName",
                                      kRegBinary, utf16_brivel));
  EXPECT_FALSE(validated_uninstall_entry(brivel()));
  // Data without its terminating NUL is still a string.
  ASSERT_TRUE(platform::reg_set_value(RegistryRoot::local_machine, RegistryView::bits64, kKey, u"DisplayName",
                                      platform::kRegSz, std::span(utf16_brivel, 12)));
  EXPECT_TRUE(validated_uninstall_entry(brivel()));
}

TEST_F(SetupEntryTest, ValuesFitIn1024Units) {
  // The reader gets the key with a terminating NUL as part of the string, unlike the functions
  // that write, which take kKey as it is.
  const std::u16string sub_key = kKey + u'\0';
  // The limit counts UTF-16 units including the NUL: 1,023 + 1 = 1,024 fits, 1,024 + 1 does not,
  // and a longer value is absent rather than cut. An empty value is read as an empty string, not
  // as absent. The UTF-8 result may take more bytes than there were units: the two units of the
  // fifth row become five bytes.
  const struct {
    std::u16string value;
    std::optional<std::string> read;
  } cases[] = {
      {std::u16string(1023, u'a'), std::string(1023, 'a')},
      {std::u16string(1024, u'a'), std::nullopt},
      {std::u16string(5000, u'a'), std::nullopt},
      {u"", std::string()},
      {u"\u00e9\u4e2d", std::string("\xc3\xa9\xe4\xb8\xad")},
      {std::u16string(u"\xd83c\xdfb9"), std::string("\xf0\x9f\x8e\xb9")},  // a surrogate pair
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::reg_set_string(RegistryRoot::local_machine, RegistryView::bits64, kKey, u"V", c.value));
    EXPECT_EQ(read_registry_string(RegistryRoot::local_machine, sub_key, "V"), c.read) << c.value.size();
  }
  // 1,023 units without a stored NUL fit, since the terminator added still fits; 1,024 do not.
  for (std::size_t units : {1023u, 1024u}) {
    std::vector<std::uint8_t> raw(units * 2, 0);
    // Only the low byte of each unit is set; the high one stays 0 from the vector's initial fill.
    for (std::size_t i = 0; i < units; ++i) raw[2 * i] = 'b';
    ASSERT_TRUE(platform::reg_set_value(RegistryRoot::local_machine, RegistryView::bits64, kKey, u"V",
                                        platform::kRegSz, raw));
    EXPECT_EQ(read_registry_string(RegistryRoot::local_machine, sub_key, "V").has_value(), units == 1023);
  }
  EXPECT_FALSE(read_registry_string(RegistryRoot::local_machine, sub_key, "Missing"));
}

TEST(InstallDate, NoonOfTheDay) {
  // Zero means no usable date. The text must be exactly eight digits, with a month from 1 to 12
  // and a day from 1 to 31, whatever the month's length. Noon on 1 January 1970 is 12 * 3600 =
  // 43200; noon the day before would be negative and gives 0.
  const struct {
    const char* text;
    std::uint64_t seconds;
  } cases[] = {
      {"20240229", 1709208000},  // leap day
      {"19700101", 43200},
      {"20001231", 978264000},
      {"20230231", 1677844800},  // 31 February runs on to 3 March
      {"20240231", 1709380800},  // ... to 2 March in a leap year
      {"19691231", 0},
      {"20241301", 0},
      {"20240001", 0},
      {"20240100", 0},
      {"20240132", 0},
      {"2024-02-29", 0},
      {"2024022", 0},
      {"202402290", 0},
      {"2024022a", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    UninstallEntry raw;
    raw.display_version = "1.0.0";
    raw.install_date = c.text;
    // The paths need not exist, as this step only takes them over. A bad date still gives an entry
    // with its version.
    const auto entry = parse_install_date(raw, "/loc", "/loc/unins000.exe");
    EXPECT_EQ(entry.installed_at, c.seconds) << c.text;
    EXPECT_EQ(entry.version, "1.0.0");
  }
}

TEST_F(SetupEntryTest, InstallInfoFindsTheProgramFile) {
  test::write_file(location / "unins000.exe", "MZ");
  write_values(good_values());
  auto info = setup_install_info(brivel());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "1.4.2");
  EXPECT_EQ(info->installed_at, 1709208000u);
  // A missing program file does not make the installation unknown; only this field stays empty.
  EXPECT_FALSE(info->program_file);

  fs::create_directories(location / "Brivel.exe");  // a folder is no program
  EXPECT_FALSE(setup_install_info(brivel())->program_file);
  // The folder has to go before a file can take its name.
  fs::remove(location / "Brivel.exe");
  test::write_file(location / "Brivel.exe", "MZ");
  info = setup_install_info(brivel());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->program_file, location / "Brivel.exe");

  // Both files are still there, so the entry alone decides whether the product counts as
  // installed.
  platform::reg_delete_key(RegistryRoot::local_machine, RegistryView::bits64, kKey);
  EXPECT_FALSE(setup_install_info(brivel()));
}

TEST(PathsToStrings, ReplacesWhatIsNotUnicode) {
  // += joins the texts as they stand; /= would drop "/opt", because the second part starts at the
  // root. The piece that is not Unicode becomes one replacement character, U+FFFD, and the valid
  // accented letter passes unchanged.
  const std::vector<fs::path> paths{"/opt/Brivel/Brivel.exe", fs::path("/opt") += test::non_unicode_name("/bad", "name"),
                                    fs::path(u8"/opt/\u00e9")};
  const std::vector<std::string> expected{"/opt/Brivel/Brivel.exe", "/opt/bad\xef\xbf\xbdname", "/opt/\xc3\xa9"};
  EXPECT_EQ(paths_to_strings(paths), expected);
}

}  // namespace
}  // namespace orvane::installer
