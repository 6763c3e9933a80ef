/*
 * Builds archives with make_zip, unpacks them with unpack_zip and compares the whole tree under a
 * temporary root. As the target folder lies two levels below that root, an entry written one or
 * two levels too high would show in the tree. make_zip puts its archive file in the same root but
 * removes it before returning, so it never appears there. Some tests also ask find_installer about
 * the unpacked folder, or unsafe_entry_reason about bare names.
 */
#include "lib/updates/zip_unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "updates/zip_fixture.h"

namespace kw::updates {
namespace {

namespace fs = std::filesystem;
using kw::testing::make_zip;
using kw::testing::ZipEntry;

class ZipUnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kw-zip-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The package's folder sits two levels down, so that climbing out has somewhere to land.
    folder_ = root_ + "/a/unpack";
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Every path under root_, relative to it.
  std::set<std::string> tree() {
    // The walk gives folders as well as files, in no fixed order. The set sorts them, and holds
    // "a" and "a/unpack" even when nothing was unpacked.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      out.insert(fs::relative(e.path(), root_).string());
    return out;
  }

  std::string root_, folder_;
};

TEST_F(ZipUnpackTest, UnpacksFoldersAndFiles) {
  // "deep\inner.txt" has no folder entry of its own: the backslash counts as a separator and
  // unpacking has to make "deep" itself.
  const auto zip = make_zip(root_, {{"readme.txt", "hello"},
                                    {"bin/", ""},
                                    {"bin/tool.dll", "dll"},
                                    {"deep\\inner.txt", "backslash"},
                                    {"KestrelWing-setup.exe", "MZ..."}});
  ASSERT_FALSE(zip.empty());
  const Status s = unpack_zip(zip, folder_);
  ASSERT_TRUE(s.ok()) << s.error_text();
  EXPECT_EQ(tree(),
            (std::set<std::string>{"a", "a/unpack", "a/unpack/readme.txt", "a/unpack/bin",
                                   "a/unpack/bin/tool.dll", "a/unpack/deep",
                                   "a/unpack/deep/inner.txt", "a/unpack/KestrelWing-setup.exe"}));
  auto installer = find_installer(folder_);
  ASSERT_TRUE(installer.has_value());
  EXPECT_EQ(*installer, folder_ + "/KestrelWing-setup.exe");
}

TEST_F(ZipUnpackTest, RefusesTheWholeArchiveWhenOneEntryCouldEscape) {
  // `why` is the end of the expected message, after the entry's name as the archive spells it.
  struct Case {
    ZipEntry bad;
    const char* why;
  };
  // "sub/../../escaped.txt" goes one level down and two up, so it ends above the folder although
  // it starts inside. The backslash rows must be judged like those with slashes.
  const Case cases[] = {
      {{"../escaped.txt", "x"}, "a path that climbs out of its folder"},
      {{"sub/../../escaped.txt", "x"}, "a path that climbs out of its folder"},
      {{"..\\..\\escaped.txt", "x"}, "a path that climbs out of its folder"},
      {{"sub\\..\\..\\escaped.txt", "x"}, "a path that climbs out of its folder"},
      {{"/tmp/escaped.txt", "x"}, "an absolute path"},
      {{"\\escaped.txt", "x"}, "an absolute path"},
      {{"C:/escaped.txt", "x"}, "a path with a drive letter"},
      {{"c:escaped.txt", "x"}, "a path with a drive letter"},
      {{"link", "../../outside", true}, "a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad.name);
    // The good entries come first: nothing at all may be written when a later one is bad.
    const auto zip = make_zip(root_, {{"setup.exe", "MZ"}, {"docs/", ""}, c.bad});
    ASSERT_FALSE(zip.empty());
    const Status s = unpack_zip(zip, folder_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error_text(),
              "The update archive was refused: its entry \"" + c.bad.name + "\" is " + c.why + ".");
    // Only the two folders from SetUp are there. The rows share one target folder, so each also
    // relies on the row before having left nothing behind.
    EXPECT_EQ(tree(), (std::set<std::string>{"a", "a/unpack"}));
  }
}

TEST_F(ZipUnpackTest, AnEntryWithoutAFileNameIsRefusedBeforeAnythingIsWritten) {
  // These paths stay inside the folder, so the check for climbing out does not cover them. Their
  // last part is a single dot, which cannot name a file to write.
  for (const std::string name : {"sub/.", "sub\\deeper\\.", "."}) {
    SCOPED_TRACE(name);
    const auto zip = make_zip(root_, {{"setup.exe", "MZ"}, {"docs/", ""}, {name, "x"}});
    ASSERT_FALSE(zip.empty());
    const Status s = unpack_zip(zip, folder_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error_text(),
              "The update archive was refused: its entry \"" + name + "\" has no file name.");
    EXPECT_EQ(tree(), (std::set<std::string>{"a", "a/unpack"}));
  }
}

TEST_F(ZipUnpackTest, EntryNamesThatStayInsideAreFine) {
  // Dots only matter when ".." is a whole part of the path: "a..b.exe" and "...exe" are ordinary
  // names.
  for (const char* name : {"a.exe", "dir/a.exe", "./a.exe", "a..b.exe", "dir\\a.exe", "...exe"})
    EXPECT_FALSE(unsafe_entry_reason(name).has_value()) << name;
  // "a/.." leads back to the folder itself and not above it, and is refused all the same.
  for (const char* name : {"", "..", "a/..", "/", "\\\\server\\share\\a.exe", "Z:", "a/../.."})
    EXPECT_TRUE(unsafe_entry_reason(name).has_value()) << name;
}

TEST_F(ZipUnpackTest, ArchiveWithoutInstallerOrUnreadable) {
  const auto zip = make_zip(root_, {{"readme.txt", "hello"}, {"sub/", ""}, {"sub/x.exe", "MZ"}});
  ASSERT_TRUE(unpack_zip(zip, folder_).ok());
  // Only the folder's own files count, not those of its subfolders.
  EXPECT_FALSE(find_installer(folder_).has_value());

  // Starts like a zip file but stops after seven bytes, so the archive cannot be opened at all.
  const std::vector<std::uint8_t> broken = {'P', 'K', 3, 4, 1, 2, 3};
  const Status s = unpack_zip(broken, folder_);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error_text().find("The update archive cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace kw::updates
