// The drive watcher fed by the Linux disk listing of the fixture drives: a removable mount that
// appears between two polls is scanned once, two seconds after the poll that sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/intake/drive_watcher.h"
#include "platform/linux/mountinfo.h"
#include "support/test_app.h"

namespace kw {
namespace {

const std::string kFixture = std::string(KW_SOURCE_DIR) + "/tests/unit/linux/fixtures/drives";

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture's mountinfo with its /media/user mounts moved below `root`, without or with the
// LOGGER card's line.
std::string mountinfo_below(const std::string& root, bool with_card) {
  std::stringstream in(read_text(kFixture + "/mountinfo")), out;
  for (std::string line; std::getline(in, line);) {
    if (!with_card && line.find("/media/user/LOGGER ") != std::string::npos) continue;
    const auto at = line.find(" /media/user/");
    if (at != std::string::npos) line.insert(at + 1, root);
    out << line << "\n";
  }
  return out.str();
}

std::vector<platform::Disk> disks(const std::string& mountinfo) {
  return linux_platform::disks_from_mountinfo(
      mountinfo,
      linux_platform::DeviceRoots{kFixture + "/sys", kFixture + "/by-label", kFixture + "/udev"});
}

// The watcher has done what the last move of the clock woke it for and sleeps again.
bool asleep_again(testing::TestApp& t) {
  return testing::TestApp::wait_until([&] { return t.fake_clock().sleepers() > 0; });
}

TEST(DriveInsertion, AnInsertedCardIsScannedOnceTwoSecondsAfterThePollThatSeesIt) {
  testing::TestApp t;
  const std::string media = t.root() + "/media/user";
  // Every removable fixture drive holds a video, so a scan of any of them would be seen.
  for (const char* name : {"LOGGER", "BACKUP DISK", "Caf\xc3\xa9", "SD CARD", "Stick\tTwo"}) {
    std::filesystem::create_directories(media + "/" + name);
    std::ofstream(media + "/" + name + "/lap.mp4") << "video";
  }
  t.app().state.watch.set(true);
  t.platform().set_disks(disks(mountinfo_below(t.root(), false)));

  App& app = t.app();
  std::thread([&app] { intake::watch_drives(app); }).detach();
  ASSERT_TRUE(testing::TestApp::wait_until([&] { return t.fake_clock().sleepers() > 0; }));

  t.platform().set_disks(disks(mountinfo_below(t.root(), true)));
  t.fake_clock().advance(std::chrono::seconds(3));  // the poll that sees the card
  ASSERT_TRUE(asleep_again(t));
  t.fake_clock().advance(std::chrono::milliseconds(1900));
  ASSERT_TRUE(asleep_again(t));
  EXPECT_TRUE(t.events_named("drive-found").empty()) << "scanned before the settle pause ended";

  t.fake_clock().advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(testing::TestApp::wait_until([&] { return !t.events_named("drive-found").empty(); }));
  auto found = t.events_named("drive-found");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, "main");
  const auto payload =
      found[0].payload_text.empty() ? found[0].payload : Json::parse(found[0].payload_text);
  EXPECT_EQ(payload["label"], "LOGGER (" + media + "/LOGGER)");
  EXPECT_EQ(payload["root"], media + "/LOGGER");
  ASSERT_EQ(payload["files"].size(), 1u);

  // Later polls find it known; the drives present at start were never scanned.
  for (int poll = 0; poll < 3; ++poll) {
    ASSERT_TRUE(asleep_again(t));
    t.fake_clock().advance(std::chrono::seconds(3));
  }
  ASSERT_TRUE(asleep_again(t));
  EXPECT_EQ(t.events_named("drive-found").size(), 1u);
}

}  // namespace
}  // namespace kw
