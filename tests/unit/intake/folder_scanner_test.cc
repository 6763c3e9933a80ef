/*
 * Scans real temporary trees with scan_folder and checks which files are offered, in what order
 * and under which ids. The walk is bounded by skipped folder names, a depth of six, a limit of
 * 20,000 entries and a refusal to follow links below the root. AppState carries the id counter and
 * the table from id to path across scans, so tests that expect ids from 1 start with a fresh one.
 * lookup_scanned_file reads that table back and shows the true path behind a displayed name.
 */
#include "lib/intake/folder_scanner.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/intake/folder_walk.h"
#include "lib/intake/scanned_files.h"
#include "support/unprivileged.h"
#include "temp_tree.h"

namespace kw::intake {
namespace {

using testing::TempTree;

// "folder\name" of every file found, in result order.
std::vector<std::string> listed(const ScanResult& r) {
  std::vector<std::string> out;
  // A file directly in the root has an empty folder and is listed by its bare name. The backslash
  // is the one the scanner itself puts between folder parts.
  for (const auto& f : r.files) out.push_back(f.folder.empty() ? f.name : f.folder + "\\" + f.name);
  return out;
}

TEST(FolderScanner, EmptyOrMissingRootGivesAnEmptyResultAndUsesNoId) {
  TempTree t;
  AppState state;
  auto empty = scan_folder(state, t.root(), "Card");
  EXPECT_EQ(empty.root, t.root());
  EXPECT_EQ(empty.label, "Card");
  EXPECT_TRUE(empty.files.empty());
  auto missing = scan_folder(state, t.path("gone"), "x");
  EXPECT_EQ(missing.root, t.path("gone"));
  EXPECT_TRUE(missing.files.empty());
  EXPECT_EQ(state.next_file_id.get(), 0u);
  EXPECT_TRUE(state.scanned_files.get().empty());
}

TEST(FolderScanner, SkipsSystemAndHiddenFoldersAtEveryDepth) {
  TempTree t;
  const char* skipped[] = {"Windows", "PROGRAM FILES", "System Volume Information", "$RECYCLE.BIN",
                           ".Trashes"};
  for (const char* s : skipped) {
    t.file(std::string(s) + "/top.mp4", "x");
    t.file(std::string("a/b/c/") + s + "/deep.mp4", "x");
  }
  t.file("Program Files (x86)/walked.mp4", "x");
  t.file("a/b/c/PROGRAM FILES (X86)/walked.mp4", "x");
  // The skip rule applies to whole folder names: a file may be called windows.mp4, and "windowsx"
  // only begins with a skipped name.
  t.file("windows.mp4", "x");
  t.file("a/windowsx/kept.xrk", "x");
  AppState state;
  auto r = scan_folder(state, t.root(), "L");
  auto names = listed(r);
  // The order in which a file system lists names is not fixed, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Program Files (x86)\\walked.mp4",
                                             "a\\b\\c\\PROGRAM FILES (X86)\\walked.mp4",
                                             "a\\windowsx\\kept.xrk", "windows.mp4"}));
}

TEST(FolderScanner, SkippedNamesCompareFullyLowerCased) {
  EXPECT_TRUE(is_skipped_folder_name("WINDOWS"));
  EXPECT_TRUE(is_skipped_folder_name("ProGram FileS"));
  // A leading "$" or "." is enough to skip a folder, whatever follows it. Other names must match
  // completely, so "Windows " with its trailing space is walked.
  EXPECT_TRUE(is_skipped_folder_name("$anything"));
  EXPECT_TRUE(is_skipped_folder_name(".git"));
  EXPECT_FALSE(is_skipped_folder_name("Windows "));
  EXPECT_FALSE(is_skipped_folder_name("program files (x86)"));
  EXPECT_FALSE(is_skipped_folder_name(""));
  // Full lower-casing: dotted capital I becomes "i" + U+0307, so this is not "windows".
  EXPECT_FALSE(is_skipped_folder_name("W\xC4\xB0NDOWS"));
}

TEST(FolderScanner, KindsSizesAndNames) {
  TempTree t;
  t.file("CLIP.MP4", "video");
  t.file("LAP.XRK", "data");
  t.file("clip.mp4.part", "x");
  t.file(".xrk", "x");
  t.file("lap.", "x");
  t.file("empty.xrk", "");
  t.file("notes.txt", "x");
  t.dir("folder.mp4");  // a folder is never a file, whatever its name
  AppState state;
  auto r = scan_folder(state, t.root(), "L");
  std::map<std::string, ScannedFile> by_name;
  for (const auto& f : r.files) by_name[f.name] = f;
  // Two of the eight entries remain. The file empty.xrk has a fitting extension but is left out
  // because it holds no bytes.
  ASSERT_EQ(by_name.size(), 2u);
  EXPECT_EQ(by_name["CLIP.MP4"].kind, FileKind::kVideo);
  EXPECT_EQ(by_name["CLIP.MP4"].size, 5u);
  EXPECT_EQ(by_name["LAP.XRK"].kind, FileKind::kData);
  EXPECT_EQ(by_name["LAP.XRK"].size, 4u);
  EXPECT_EQ(by_name["LAP.XRK"].folder, "");
}

TEST(FolderScanner, ListsDownToDepthSixAndNoFurther) {
  TempTree t;
  // Folder "6" lies six levels below the root and its files are still listed; folder "7" inside it
  // is not entered.
  t.file("1/2/3/4/5/6/six.mp4", "x");
  t.file("1/2/3/4/5/6/7/seven.mp4", "x");
  t.file("1/one.csv", "x");
  AppState state;
  auto r = scan_folder(state, t.root() + "/", "L");  // a root with its separator
  auto names = listed(r);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1\\2\\3\\4\\5\\6\\six.mp4", "1\\one.csv"}));
  for (const auto& f : r.files) {
    if (f.name == "six.mp4") {
      // A root given with its trailing separator must lead to the same path as one given without.
      EXPECT_EQ(*lookup_scanned_file(state, f.id), t.path("1/2/3/4/5/6/six.mp4"));
    }
  }
}

// Links are left out because they are links, whether they point to a folder, a file or nothing.
TEST(FolderScanner, LinksAreNeitherEnteredNorListed) {
  TempTree t;
  t.file("real/inside.mp4", "x");
  t.file("target.mp4", "x");
  t.link(t.path("real"), "linked-folder");
  t.link(t.path("target.mp4"), "linked.mp4");
  t.link(t.path("nowhere"), "dangling.mp4");
  AppState state;
  auto names = listed(scan_folder(state, t.root(), "L"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"real\\inside.mp4", "target.mp4"}));
}

TEST(FolderScanner, TheRootIsListedEvenWhenItIsALink) {
  TempTree t;
  t.file("card/a.mp4", "x");
  t.link(t.path("card"), "card-link");
  AppState state;
  auto r = scan_folder(state, t.path("card-link"), "L");
  ASSERT_EQ(r.files.size(), 1u);
  // The stored path goes through the link's own name and is not resolved to "card".
  EXPECT_EQ(*lookup_scanned_file(state, r.files[0].id), t.path("card-link/a.mp4"));
}

// The cut is placed between two folders, so it does not depend on listing order: the root holds
// only "d1" (entry 1); d1 holds the fillers, in.mp4 and "d2"; d2 holds late.mp4.
void build_cut_tree(const TempTree& t, int fillers) {
  t.dir("d1/d2");
  for (int i = 0; i < fillers; ++i) {
    const std::string name = "d1/f" + std::to_string(i);
    if (i % 4 == 0)
      t.link("/nowhere", name + ".mp4");  // links count like any entry
    else
      t.file(name + ".txt", "");
  }
  // in.mp4 is newer than late.mp4 (200 against 100), so late.mp4 comes first in the result
  // whenever both are found.
  t.file("d1/in.mp4", "x", 200);
  t.file("d1/d2/late.mp4", "x", 100);
}

TEST(FolderScanner, TheEntryLimitCountsEveryEntry) {
  {
    TempTree t;
    build_cut_tree(t, 19'996);  // 1 + 19,996 + 2 + 1 = 20,000 entries: nothing is cut
    AppState state;
    EXPECT_EQ(listed(scan_folder(state, t.root(), "L")),
              (std::vector<std::string>{"d1\\d2\\late.mp4", "d1\\in.mp4"}));
  }
  {
    TempTree t;
    // The root's one entry and the 19,999 in d1 use up the limit exactly, so in.mp4 is found in
    // any listing order and d2 yields nothing.
    build_cut_tree(t, 19'997);  // late.mp4 would be entry 20,001
    AppState state;
    EXPECT_EQ(listed(scan_folder(state, t.root(), "L")), (std::vector<std::string>{"d1\\in.mp4"}));
  }
}

TEST(FolderScanner, SortsByMtimeKeepingWalkOrderForEqualTimes) {
  TempTree t;
  // The last two arguments are the seconds and nanoseconds of the modification time.
  t.file("sub/later.mp4", "x", 1'700'000'000, 999'999'999);
  t.file("sub/same-deep.mp4", "x", 1'600'000'000, 900'000'000);
  t.file("same-top.mp4", "x", 1'600'000'000, 100);
  t.file("old.xrk", "x", -86'400);                // before 1970
  t.file("sub/epoch.xrk", "x", -1, 500'000'000);  // half a second before 1970
  AppState state;
  auto r = scan_folder(state, t.root(), "L");
  // The root is listed before its subfolder, so same-top comes first among the equal times.
  EXPECT_EQ(listed(r), (std::vector<std::string>{"old.xrk", "sub\\epoch.xrk", "same-top.mp4",
                                                 "sub\\same-deep.mp4", "sub\\later.mp4"}));
  // Times before 1970 are reported as 0, and fractions of a second are dropped: the last file's
  // 1,700,000,000.999999999 becomes 1,700,000,000.
  EXPECT_EQ(r.files[0].mtime, 0u);
  EXPECT_EQ(r.files[1].mtime, 0u);
  EXPECT_EQ(r.files[2].mtime, 1'600'000'000u);
  EXPECT_EQ(r.files[4].mtime, 1'700'000'000u);
}

TEST(FolderScanner, IdsAreConsecutiveAcrossScansAndNeverWithdrawn) {
  TempTree t;
  t.file("b.mp4", "x", 2000);
  t.file("a.mp4", "x", 1000);
  t.file("c.mp4", "x", 3000);
  AppState state;
  auto first = scan_folder(state, t.root(), "L");
  ASSERT_EQ(first.files.size(), 3u);
  EXPECT_EQ(first.files[0].id, 1u);
  EXPECT_EQ(first.files[0].name, "a.mp4");  // the oldest holds the smallest id
  EXPECT_EQ(first.files[1].id, 2u);
  EXPECT_EQ(first.files[2].id, 3u);
  // The same three files get new ids, 4 to 6, while the ids of the first scan go on leading to
  // their paths.
  auto second = scan_folder(state, t.root(), "L");
  EXPECT_EQ(second.files[0].id, 4u);
  EXPECT_EQ(second.files[2].id, 6u);
  EXPECT_EQ(*lookup_scanned_file(state, 1), t.path("a.mp4"));
  EXPECT_EQ(*lookup_scanned_file(state, 4), t.path("a.mp4"));
  // After six files, 7 is the first id not yet given out.
  auto unknown = lookup_scanned_file(state, 7);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error_text(), "Unknown file. Plug the drive in again.");
  EXPECT_FALSE(lookup_scanned_file(state, 0));
}

TEST(FolderScanner, IdsWrapAfterTheLastOne) {
  TempTree t;
  t.file("a.mp4", "x", 1);
  t.file("b.mp4", "x", 2);
  AppState state;
  // The counter holds the last id given, not the next one. Adding 1 to 0xFFFFFFFF wraps to 0 in 32
  // bits, so the first file gets 0 and the second 1.
  state.next_file_id.set(0xFFFFFFFFu);
  auto r = scan_folder(state, t.root(), "L");
  EXPECT_EQ(r.files[0].id, 0u);
  EXPECT_EQ(r.files[1].id, 1u);
}

TEST(FolderScanner, TextsAreDisplayTextButPathsKeepTheirBytes) {
  TempTree t;
  t.file("bad\xFF/clip\xC3.mp4", "x");
  AppState state;
  auto r = scan_folder(state, t.root(), "L");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].folder, "bad\xEF\xBF\xBD");
  EXPECT_EQ(r.files[0].name, "clip\xEF\xBF\xBD.mp4");
  // The replaced characters are only for display. The path needs the original bytes, since the
  // file could not be opened by its displayed name.
  EXPECT_EQ(*lookup_scanned_file(state, r.files[0].id), t.path("bad\xFF/clip\xC3.mp4"));
}

TEST(FolderScanner, UnreadableFoldersAreLeftOut) {
  // The superuser can list a folder whatever its mode, so the check means something only without
  // privileges.
  kw::testing::run_unprivileged([] {
    TempTree t;
    t.file("locked/a.mp4", "x");
    t.file("open.mp4", "x");
    ASSERT_EQ(chmod(t.path("locked").c_str(), 0), 0);
    AppState state;
    EXPECT_EQ(listed(scan_folder(state, t.root(), "L")), (std::vector<std::string>{"open.mp4"}));
    // Without its mode back, the folder could not be listed again to remove what it holds.
    chmod(t.path("locked").c_str(), 0755);
  });
}

}  // namespace
}  // namespace kw::intake
