/*
 * Checks how drives are labelled, compared and listed, and what a poll does with one that has
 * newly appeared. Most watcher tests set the platform's disk list and the watch switch, call
 * poll() by hand, then look at the recorded sleeps, the pending queue and the emitted events. The
 * set of known drives lives on between polls, so the order of set_disks and poll decides what
 * counts as new. The last test runs the real watcher loop on its own thread and moves a fake clock
 * forward for it.
 */
#include "lib/intake/drive_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_fixture.h"
#include "lib/intake/pending_scans.h"
#include "lib/intake/scan_result_json.h"
#include "temp_tree.h"

namespace kw::intake {
namespace {

using testing::AppFixture;
using testing::TempTree;

platform::Disk disk(const std::string& mount, const std::string& name, bool removable = true) {
  return platform::Disk{mount, name, removable, 1'000'000};
}

TEST(DriveLabel, NameAndTrimmedMountPoint) {
  struct Case {
    const char* mount;
    const char* name;
    const char* label;
  };
  // Trailing slashes and backslashes are both trimmed, in any mix: "E:\" becomes "E:" and, with a
  // name, "LOGGER (E:)". The byte FF is not valid UTF-8 and turns into U+FFFD, written EF BF BD.
  const Case cases[] = {
      {"E:\\", "LOGGER", "LOGGER (E:)"},
      {"E:\\", "", "E:"},
      {"/media/u/LOGGER/", "LOGGER", "LOGGER (/media/u/LOGGER)"},
      {"/media/u/CARD\\/\\//", "", "/media/u/CARD"},
      {"/media/u/x\xFF/", "V", "V (/media/u/x\xEF\xBF\xBD)"},
  };
  for (const auto& c : cases) EXPECT_EQ(drive_label({c.mount, c.name}), c.label) << c.mount;
}

TEST(DriveLabel, MountPointsCompareAsPaths) {
  // Trailing and doubled slashes and an inner "." don't matter, so one drive spelled two ways is
  // not taken for a new one.
  EXPECT_EQ(mount_key("/media/a/"), mount_key("/media/a"));
  EXPECT_EQ(mount_key("/media//a"), mount_key("/media/a"));
  EXPECT_EQ(mount_key("/media/./a"), mount_key("/media/a"));
  // A missing leading slash, a leading "./" and letter case do make a difference.
  EXPECT_NE(mount_key("/media/a"), mount_key("media/a"));
  EXPECT_NE(mount_key("./a"), mount_key("a"));
  EXPECT_NE(mount_key("/media/a"), mount_key("/media/A"));
}

TEST(DriveLabel, OnlyRemovableDisksAreWatched) {
  AppFixture f;
  f.platform.set_disks({disk("/", "root", false), disk("/media/b", "B"), disk("/mnt/n", "", false),
                        disk("/media/a", "bad\xFF")});
  const auto drives = list_removable_drives(f.platform.desktop());
  // Fatal, since the lines below index the list. The order of the disk list is kept, and a name
  // that is not valid UTF-8 is repaired, not dropped.
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].mount, "/media/b");
  EXPECT_EQ(drives[1].mount, "/media/a");
  EXPECT_EQ(drives[1].name, "bad\xEF\xBF\xBD");
}

// card_a offers two files, one of them in a subfolder, card_b offers one and blank none. `known`
// starts empty, so unless a test fills it first, every removable drive is new to the first poll.
class DriveWatch : public ::testing::Test {
 protected:
  DriveWatch() {
    card_a.file("DCIM/clip.mp4", "video", 2000);
    card_a.file("lap.xrk", "data", 1000);
    card_b.file("b.csv", "x", 5);
  }
  void poll() { poll_drives(f.app, known); }
  std::vector<memory::EmittedEvent> events() { return f.platform.events(); }

  AppFixture f;
  KnownDrives known;
  TempTree card_a, card_b, blank;
};

TEST_F(DriveWatch, ANewDriveIsScannedAfterTheSettlePauseQueuedAndAnnounced) {
  f.app.state.watch.set(true);
  f.platform.set_disks({disk(card_a.root() + "/", "LOGGER")});
  poll();
  // The exact list shows that one pass sleeps once per new drive and not otherwise. The recording
  // clock returns at once, so no real time passes.
  EXPECT_EQ(f.clock.sleeps, std::vector<Duration>{seconds(2)});
  auto queue = f.app.state.pending_scans.get();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].root, card_a.root() + "/");  // untrimmed
  EXPECT_EQ(queue[0].label, "LOGGER (" + card_a.root() + ")");
  ASSERT_EQ(queue[0].files.size(), 2u);
  EXPECT_EQ(queue[0].files[0].name, "lap.xrk");
  EXPECT_EQ(queue[0].files[1].folder, "DCIM");
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].target, "main");
  EXPECT_EQ(ev[0].event, "drive-found");
  // The page gets the same data from the event as the queue holds.
  EXPECT_EQ(ev[0].payload, platform::Json::parse(write_scan_result(queue[0])));

  // Still inserted at the next poll: not scanned again.
  f.clock.sleeps.clear();
  poll();
  EXPECT_TRUE(f.clock.sleeps.empty());
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(DriveWatch, DrivesPresentAtStartOrInsertedWhileWatchingIsOffAreNeverScanned) {
  f.platform.set_disks({disk(card_a.root(), "A")});
  known = known_drives(list_removable_drives(f.platform.desktop()));  // as the thread starts
  f.app.state.watch.set(true);
  poll();
  f.app.state.watch.set(false);
  f.platform.set_disks({disk(card_a.root(), "A"), disk(card_b.root(), "B")});
  // Even with watching off, a poll has to note B as known; otherwise switching it on would scan a
  // drive that was already there.
  poll();
  f.app.state.watch.set(true);
  poll();
  EXPECT_TRUE(f.clock.sleeps.empty());
  EXPECT_TRUE(f.app.state.pending_scans.get().empty());
  EXPECT_TRUE(events().empty());
  // No file id was handed out either, so no scan got as far as numbering files.
  EXPECT_EQ(f.app.state.next_file_id.get(), 0u);

  // Removed and inserted again: new.
  f.platform.set_disks({disk(card_a.root(), "A")});
  // This poll is what forgets B. Without a pass between removal and return, the drive would still
  // count as known.
  poll();
  f.platform.set_disks({disk(card_a.root(), "A"), disk(card_b.root() + "/", "B")});
  poll();
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(f.app.state.pending_scans.get()[0].label, "B (" + card_b.root() + ")");
}

TEST_F(DriveWatch, ADriveWithNothingToOfferChangesNothing) {
  f.app.state.watch.set(true);
  // An empty drive and a mount point that doesn't exist are treated alike: no queue entry, no
  // event and no error.
  f.platform.set_disks({disk(blank.root(), ""), disk(blank.path("missing"), "")});
  poll();
  EXPECT_EQ(f.clock.sleeps.size(), 2u);  // each new drive gets its pause
  EXPECT_TRUE(f.app.state.pending_scans.get().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(f.app.state.next_file_id.get(), 0u);
}

TEST_F(DriveWatch, NewDrivesOfOnePassAreQueuedInListingOrderAndTakenTogether) {
  f.app.state.watch.set(true);
  f.platform.set_disks({disk(card_b.root(), ""), disk(card_a.root(), "A")});
  poll();
  EXPECT_EQ(f.clock.sleeps, (std::vector<Duration>{seconds(2), seconds(2)}));
  auto queue = f.app.state.pending_scans.get();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].label, card_b.root());
  // Ids run on across drives: b.csv takes 1, so the first file of card_a gets 2.
  EXPECT_EQ(queue[0].files[0].id, 1u);
  EXPECT_EQ(queue[1].files[0].id, 2u);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].payload["label"], card_b.root());

  const auto taken = f.call("take_pending");
  // The reply lists the scans in queue order, and taking them empties the queue, so the second
  // call gives "[]".
  EXPECT_EQ(taken.json_text, write_scan_results(queue));
  EXPECT_EQ(f.call("take_pending").json_text, "[]");
  EXPECT_TRUE(f.app.state.pending_scans.get().empty());
}

// The thread itself, on a fake clock. It never returns, so what it uses is never destroyed.
TEST(WatchDrivesThread, DrivesPresentWhenItStartsAreNeverScanned) {
  struct World {
    memory::MemoryPlatform platform;
    AppContext context;
    FakeClock clock;
    Runtime runtime;
    App app{platform, context, clock, runtime, {"kestrelwing"}};
    TempTree present, inserted;
  };
  // Being static, `w` can be used in the thread's lambda without a capture.
  static World* w = new World;
  w->present.file("a.mp4", "x");
  w->inserted.file("b.mp4", "x");
  w->app.state.watch.set(true);
  w->platform.set_disks({disk(w->present.root(), "A")});
  std::thread([] { watch_drives(w->app); }).detach();

  while (w->clock.sleepers() == 0) std::this_thread::yield();  // the known set is taken
  // Must wait for the watcher's first sleep: set earlier, B could land in the starting set and
  // never be announced.
  w->platform.set_disks({disk(w->present.root(), "A"), disk(w->inserted.root(), "B")});
  const auto start = w->clock.mono_now();
  // Real time, because the fake clock moves on with this loop even if the watcher never finds the
  // drive.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (w->platform.events().empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no drive-found";
    // Only a sleeping watcher is moved on, a second at a time.
    if (w->clock.sleepers() > 0) w->clock.advance(seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(w->clock.mono_now() - start, seconds(5));  // the poll pause, then the settle pause
  const auto ev = w->platform.events();
  // Watching was on from the start, so a single event shows that A was passed over for being
  // present already, not because of the switch.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload["label"], "B (" + w->inserted.root() + ")");
  EXPECT_EQ(w->app.state.pending_scans.get().size(), 1u);
}
}  // namespace
}  // namespace kw::intake
