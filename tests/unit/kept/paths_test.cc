/*
 * Checks the helpers that decide where videos live, how much space is free there and what time it
 * is in Unix seconds. Free space is taken from the disk whose mount point is the longest
 * whole-component prefix of the path. File names are turned into paths only when they are plain
 * names, which keeps commands such as removal inside the videos folder.
 */
#include "kept/library_paths.h"

#include <gtest/gtest.h>

#include "kept_fixture.h"

namespace kw::kept {
namespace {

using platform::Disk;

Disk disk(std::string mount, std::uint64_t available) {
  return Disk{std::move(mount), "", false, available};
}

TEST(FreeSpace, LongestMountPointThatIsAComponentPrefix) {
  const std::string videos = "/home/u/Documents/KestrelWing/Videos";
  struct Case {
    const char* what;
    std::vector<Disk> disks;
    std::optional<std::uint64_t> free;
  } cases[] = {
      {"root and the Documents folder itself", {disk("/", 100), disk("/home/u/Documents", 7)}, 7},
      {"the same in the other order", {disk("/home/u/Documents", 7), disk("/", 100)}, 7},
      {"only the root", {disk("/", 100)}, 100},
      {"a mount sharing only some letters", {disk("/", 100), disk("/home/u/Doc", 5)}, 100},
      {"a trailing slash on the mount point", {disk("/", 100), disk("/home/u/", 9)}, 9},
      {"equally long: the last one", {disk("/home/u", 1), disk("/home/u", 2)}, 2},
      {"a mount below the path", {disk("/home/u/Documents/KestrelWing/Videos/x", 3)}, std::nullopt},
      {"no disk", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(free_space_on(c.disks, videos), c.free);
  }
}

TEST(FreeSpace, ReadsTheSystemsDisksAfresh) {
  kw::testing::TestApp t;
  t.platform().set_disks({disk("/", 5)});
  EXPECT_EQ(free_space(t.app(), "/x"), 5u);
  t.platform().set_disks({disk("/", 6)});
  EXPECT_EQ(free_space(t.app(), "/x"), 6u);
}

TEST(PathStartsWith, ComparesWholeComponents) {
  EXPECT_TRUE(path_starts_with("/a/b/c", "/a/b"));
  // Doubled slashes, "." and a trailing slash make no difference to the comparison.
  EXPECT_TRUE(path_starts_with("/a//b/./c", "/a/b/"));
  EXPECT_TRUE(path_starts_with("/a/b", "/a/b"));
  EXPECT_FALSE(path_starts_with("/a/bc", "/a/b"));
  EXPECT_FALSE(path_starts_with("/a", "/a/b"));
  EXPECT_FALSE(path_starts_with("a/b", "/a"));
}

TEST(VideoPath, OnlyPlainNamesInsideTheVideosFolder) {
  kw::testing::TestApp t;
  const std::string dir = t.documents_dir() + "/KestrelWing/Videos";
  EXPECT_EQ(videos_dir(t.app()), dir);
  EXPECT_EQ(video_path(t.app(), "a1b2.mp4"), dir + "/a1b2.mp4");
  // Two leading dots are fine when more follows; only the exact names "." and ".." are special.
  EXPECT_EQ(video_path(t.app(), "..mp4"), dir + "/..mp4");
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "../kept-videos.json", "a/b.mp4", "..\\x.mp4",
                                "/etc/passwd", std::string("a\0/../x", 7)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(video_path(t.app(), bad), std::nullopt);
  }
}

TEST(VideoPath, NoneWithoutADocumentsFolder) {
  kw::testing::TestApp t({.documents_dir = false});
  EXPECT_EQ(videos_dir(t.app()), std::nullopt);
  EXPECT_EQ(video_path(t.app(), "a.mp4"), std::nullopt);
}

TEST(NowSecs, WholeSecondsAndZeroBefore1970) {
  using std::chrono::milliseconds;
  // Milliseconds are cut off, not rounded: 999 of them add nothing.
  EXPECT_EQ(unix_secs(WallTime(milliseconds(1'700'000'000'999))), 1'700'000'000u);
  EXPECT_EQ(unix_secs(WallTime(milliseconds(0))), 0u);
  // Times before 1970 become 0; converted to unsigned they would wrap to huge values.
  EXPECT_EQ(unix_secs(WallTime(milliseconds(-1))), 0u);
  EXPECT_EQ(unix_secs(WallTime(std::chrono::hours(-24 * 365))), 0u);
  kw::testing::TestApp t;
  t.fake_clock().set_wall(WallTime(std::chrono::seconds(-5)));
  EXPECT_EQ(now_secs(t.app()), 0u);
}

}  // namespace
}  // namespace kw::kept
