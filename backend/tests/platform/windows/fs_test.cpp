// The Windows file layer: links as reparse points, share modes, binary writes, durable renames.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "installer/place.h"
#include "platform/durable_file.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"
#include "support/test_roots.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The mount-point form of the reparse data (mingw's headers lack it for user programs).
struct MountPointHeader {
  DWORD tag;
  // Counts the bytes after the reserved field: the four offset and length words (8 bytes) and both
  // names.
  WORD data_length;
  WORD reserved;
  // Offsets and lengths are in bytes, not characters, and are measured from the end of this
  // header, where the names begin. The lengths leave out the terminating zeros.
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};

bool make_junction(const fs::path& link, const fs::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  const std::wstring substitute = L"\\??\\" + target.native();
  const std::wstring print = target.native();
  // For the target C:\t (4 characters) the substitute name has 8, so names is (9 + 5) * 2 = 28
  // bytes. That gives data_length 36, substitute_length 16, print_offset 18 and print_length 8.
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(MountPointHeader) + names);
  MountPointHeader head{};
  head.tag = IO_REPARSE_TAG_MOUNT_POINT;
  head.data_length = static_cast<WORD>(8 + names);
  head.substitute_offset = 0;
  head.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  head.print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  head.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data(), &head, sizeof(head));
  std::memcpy(buffer.data() + sizeof(head), substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + sizeof(head) + head.print_offset, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
  // The reparse flag opens the folder itself and not what it may lead to; without the backup flag
  // CreateFileW opens no folder at all.
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  // The size passed must agree with data_length plus the 8 bytes of tag, length and reserved
  // field, or the system refuses the data. In the example above both come to 44.
  const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    nullptr, 0, &returned, nullptr);
  ::CloseHandle(h);
  return ok != FALSE;
}

bool make_symlink(const fs::path& link, const fs::path& target) {
  // The folder flag is needed because the target is a folder. The second flag lets an account
  // without the symbolic link privilege make the link where developer mode is on.
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE;
}

// A link of either kind at the bundle path is seen as a link, fails a listing and is removed as
// itself. Wine 8 makes neither kind in a form it can open again (its links dangle): there the
// cases are skipped, and counted as skipped.
void link_at_the_bundle_path_is_never_followed(bool (*make)(const fs::path&, const fs::path&), const char* what) {
  TempDir dir;
  const fs::path target = dir.path() / "elsewhere";
  test::write_file(target / "keep.dll", "keep");
  const fs::path bundle = dir.path() / "Brivel.vst3";
  if (!make(bundle, target) || ::GetFileAttributesW(bundle.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // The skip returns from this helper only, which is enough because the calling tests do nothing
    // after it.
    GTEST_SKIP() << "this system cannot make a " << what << " that it opens again";
  }
  const auto meta = platform::metadata_no_follow(bundle);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->type, platform::EntryType::link);
  EXPECT_EQ(installer::folder_kind(bundle), installer::FolderKind::Other);
  std::vector<installer::ListedFile> listed;
  // The listing starts one level above, so the link is met as an entry of the folder and not as
  // its starting point.
  EXPECT_FALSE(installer::list_folder_files(dir.path(), "", listed)) << "a link below a folder fails the listing";
  EXPECT_FALSE(platform::Folder::open(bundle)) << "a held folder is never reached through a link";

  ASSERT_TRUE(platform::remove_tree(bundle));
  EXPECT_FALSE(platform::metadata_no_follow(bundle));
  // The target's file is the witness: a removal that followed the link would have emptied
  // "elsewhere" and still left the bundle path gone.
  EXPECT_EQ(test::read_file(target / "keep.dll"), "keep") << "removal went through the link";
}

TEST(WindowsLinks, SymbolicLinkAtTheBundlePathIsNeverFollowed) {
  link_at_the_bundle_path_is_never_followed(make_symlink, "symbolic link");
}

TEST(WindowsLinks, JunctionAtTheBundlePathIsNeverFollowed) {
  link_at_the_bundle_path_is_never_followed(make_junction, "junction");
}

// Opens a file deep in a bundle with three share modes and compares what the file check, the
// folder check and a folder rename say. Only the lack of delete sharing makes the file count as
// held, since a rename or removal needs delete access.
TEST(WindowsShareModes, FileHeldWithoutDeleteSharingIsInUse) {
  struct Case {
    const char* what;
    DWORD share;
    bool held;
  };
  const Case cases[] = {
      {"read, write and delete shared", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {"no delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"no sharing", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path folder = dir.path() / "bundle";
    const fs::path file = folder / "Contents" / "x64" / "Brivel.vst3";
    test::write_file(file, "binary");
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::file_held(file), c.held);
    // The folder check has to find the open file three levels down, in Contents/x64.
    EXPECT_EQ(installer::folder_in_use(folder), c.held);
    const auto renamed = platform::rename_folder(folder, dir.path() / "moved");
    if (c.held) {
      ASSERT_FALSE(renamed);
      EXPECT_EQ(renamed.error(), platform::FsError::in_use);
    }
    ::CloseHandle(h);
    // A refused rename leaves the file at its old path, a successful one puts it under "moved".
    // Since a file that cannot be opened counts as held, this line also proves that the rename
    // took place in the shared case.
    EXPECT_FALSE(platform::file_held(c.held ? file : dir.path() / "moved" / "Contents" / "x64" / "Brivel.vst3"));
  }
}

TEST(WindowsShareModes, HoldExclusiveKeepsOthersFromDeleting) {
  TempDir dir;
  const fs::path file = dir.path() / "a.dll";
  test::write_file(file, "x");
  {
    // The hold lasts as long as this object, so the inner block marks exactly the time in which
    // others are kept out.
    auto held = platform::hold_exclusive(file);
    ASSERT_TRUE(held);
    EXPECT_TRUE(platform::file_held(file));
    EXPECT_FALSE(::DeleteFileW(file.c_str()));
  }
  EXPECT_FALSE(platform::file_held(file));
  EXPECT_TRUE(platform::file_held(dir.path() / "missing.dll")) << "what cannot be opened counts as held";
}

TEST(WindowsFiles, WritesAreBinaryAndNewFilesNeverReplace) {
  TempDir dir;
  const fs::path file = dir.path() / "data.bin";
  // The explicit length keeps the text from ending at its inner zero: 22 characters and the
  // literal's own closing zero make 23 bytes. A text-mode descriptor would widen the bare line
  // feed on writing, and would take 0x1A for the end of the file on reading.
  const std::string data("line\nbreak\r\n\x1a end\0tail", 23);
  {
    auto fd = platform::create_new_file(file);
    ASSERT_TRUE(fd);
    // From here the descriptor has an owner that closes it even when an assertion leaves the test
    // early.
    platform::UniqueFd owned(*fd);
    ASSERT_TRUE(platform::write_all(owned.get(), std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
    // Closed explicitly so that a failure is seen and the file is free before it is opened again.
    ASSERT_TRUE(owned.close());
  }
  auto in = platform::open_read(file);
  ASSERT_TRUE(in);
  std::vector<std::uint8_t> back(64);
  const auto n = in->read(back);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data()), *n), data);
  std::uint8_t at = 0;
  // "line" and its line feed take offsets 0 to 4, so offset 5 is the "b" of "break". Had the line
  // feed been written as two bytes, a line feed would stand here.
  ASSERT_TRUE(in->read_at(std::span(&at, 1), 5));
  EXPECT_EQ(at, 'b');
  // Reading at the exact end is a success with zero bytes, not an error.
  EXPECT_EQ(in->read_at(std::span(&at, 1), data.size()), 0u);

  const auto again = platform::create_new_file(file);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), platform::FsError::exists);
  EXPECT_FALSE(platform::open_read(dir.path())) << "a folder is no file to read";
}

TEST(WindowsFiles, DurableRenameReplacesAnExistingFile) {
  TempDir dir;
  const fs::path target = dir.path() / "installed.json";
  const fs::path temp = dir.path() / "installed.json.tmp";
  test::write_file(target, "old");
  // The new content is complete and flushed under a temporary name before the rename, so the
  // target name goes from the old content to the new without a half-written stage.
  ASSERT_TRUE(platform::write_file_flushed(temp, "new"));
  ASSERT_TRUE(platform::rename_file_replacing(temp, target));
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_FALSE(fs::exists(temp));

  // A target held open without delete sharing cannot be replaced; it stays as it was.
  ASSERT_TRUE(platform::write_file_flushed(temp, "newer"));
  {
    auto held = platform::hold_exclusive(target);
    ASSERT_TRUE(held);
    EXPECT_FALSE(platform::rename_file_replacing(temp, target));
  }
  EXPECT_EQ(test::read_file(target), "new");
}

TEST(WindowsFolders, RenameNeverReplacesAndTreeRemovalClearsReadOnlyFiles) {
  TempDir dir;
  test::write_file(dir.path() / "a" / "f", "a");
  test::write_file(dir.path() / "b" / "f", "b");
  // Both folders exist and hold a file, so the rename has to report the clash instead of merging
  // or replacing.
  const auto renamed = platform::rename_folder(dir.path() / "a", dir.path() / "b");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), platform::FsError::exists);
  EXPECT_EQ(test::read_file(dir.path() / "b" / "f"), "b");

  const fs::path ro = dir.path() / "a" / "sub" / "readonly.dll";
  test::write_file(ro, "x");
  // Windows refuses to delete a file with this attribute, so the removal succeeds only if it
  // clears the attribute on its way.
  ASSERT_TRUE(::SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(platform::remove_tree(dir.path() / "a"));
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_TRUE(platform::remove_tree(dir.path() / "a")) << "a missing path is no failure";
}

// A held folder shares no delete: nobody can rename it, or a folder above it, from under the work
// done through it; this process renames and removes a folder it made through its own handle.
TEST(WindowsHeldFolders, OthersCannotMoveAHeldFolderWhileItsOwnerRenamesIt) {
  TempDir dir;
  auto parent = platform::Folder::open(dir.path());
  ASSERT_TRUE(parent);
  {
    auto held = parent->create_folder(".Brivel.vst3.orvane-new-0011223344556677");
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->write_new_file("a.dll", "a"));
    const fs::path staged = dir.path() / ".Brivel.vst3.orvane-new-0011223344556677";
    // Plain system calls by path stand for another program here: they do not go through the held
    // handle and so meet its share mode.
    EXPECT_FALSE(::MoveFileExW(staged.c_str(), (dir.path() / "moved").c_str(), 0)) << "renamed by someone else";
    EXPECT_FALSE(::RemoveDirectoryW(staged.c_str()));

    // Our own rename by name goes through the held handle, and the handle follows the folder.
    ASSERT_TRUE(parent->rename_folder(".Brivel.vst3.orvane-new-0011223344556677", *parent, "Brivel.vst3"));
    EXPECT_TRUE(parent->flush());
    const auto there = parent->metadata("Brivel.vst3");
    const auto own = held->own_metadata();
    ASSERT_TRUE(there && own);
    // Comparing the identity found by name with that of the open handle shows that the handle
    // still means the same folder after its name changed.
    EXPECT_TRUE(platform::same_object(*there, *own));
    EXPECT_EQ(test::read_file(dir.path() / "Brivel.vst3" / "a.dll"), "a");

    // A second hold of the same folder works beside the first.
    auto again = parent->open_folder("Brivel.vst3");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->writable());
    auto read = again->open_read("a.dll");
    ASSERT_TRUE(read);
  }
  // Released: anyone may move it again.
  EXPECT_TRUE(::MoveFileExW((dir.path() / "Brivel.vst3").c_str(), (dir.path() / "moved").c_str(), 0));
}

TEST(WindowsHeldFolders, HeldFolderIsRemovedThroughItsHandle) {
  TempDir dir;
  auto parent = platform::Folder::open(dir.path());
  ASSERT_TRUE(parent);
  auto held = parent->create_folder("staging");
  ASSERT_TRUE(held);
  auto sub = held->open_folders_creating("Contents/x86_64-win");
  ASSERT_TRUE(sub);
  ASSERT_TRUE(sub->write_new_file("Brivel.vst3", "binary"));
  const fs::path ro = dir.path() / "staging" / "Contents" / "readonly.txt";
  test::write_file(ro, "x");
  ASSERT_TRUE(::SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY));
  // Assigning an empty Folder lets go of the inner folder. Still held without delete sharing, it
  // would stand in the way of the removal below.
  sub = platform::Folder();
  EXPECT_TRUE(held->flush_tree());
  EXPECT_TRUE(parent->remove_tree("staging"));
  // Windows can keep the name of a deleted folder until its last handle is closed, so this handle
  // goes before the path is checked.
  held = platform::Folder();
  EXPECT_FALSE(fs::exists(dir.path() / "staging"));
  EXPECT_TRUE(parent->remove_tree("staging")) << "a missing name is no failure";
}

}  // namespace
}  // namespace orvane
