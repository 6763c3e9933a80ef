#include "platform/linux/mountinfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace kw::linux_platform {
namespace {

const std::string kFixture = std::string(KW_SOURCE_DIR) + "/tests/unit/linux/fixtures/drives";

std::string fixture_mountinfo() {
  std::ifstream in(kFixture + "/mountinfo");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

DeviceRoots fixture_roots() {
  return DeviceRoots{kFixture + "/sys", kFixture + "/by-label", kFixture + "/udev"};
}

TEST(Mountinfo, ParsesFieldsAndUndoesOctalEscapes) {
  auto mounts = parse_mountinfo(
      "40 28 8:17 / /media/user/BACKUP\\040DISK rw,nosuid shared:1 master:2 - vfat /dev/sdb1 rw\n"
      "41 28 0:55 /sub\\134dir /mnt/a\\011b\\012c rw - btrfs /dev/sdc1 rw\n"
      "broken line\n"
      "42 28 8:x / /mnt rw - ext4 /dev/sdd rw\n");
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].major, 8u);
  EXPECT_EQ(mounts[0].minor, 17u);
  EXPECT_EQ(mounts[0].mount_point, "/media/user/BACKUP DISK");
  EXPECT_EQ(mounts[0].fs_type, "vfat");  // found after the optional fields
  EXPECT_EQ(mounts[0].source, "/dev/sdb1");
  EXPECT_EQ(mounts[1].root, "/sub\\dir");
  EXPECT_EQ(mounts[1].mount_point, "/mnt/a\tb\nc");
}

TEST(Mountinfo, UdevEscapes) {
  EXPECT_EQ(decode_udev_escapes("SD\\x20CARD"), "SD CARD");
  EXPECT_EQ(decode_udev_escapes("a\\x2fb\\xZZ\\x"), "a/b\\xZZ\\x");
}

// The fixture holds a USB stick, a USB disk that calls itself fixed, an internal SATA disk, a PCI
// card reader, a DVD drive, an SD card on an MMC host, a built-in eMMC, a loop device, a btrfs
// subvolume of the USB stick and two file systems without a block device.
TEST(Mountinfo, RemovableSetAndLabelsOfTheFixtureDrives) {
  auto disks = disks_from_mountinfo(fixture_mountinfo(), fixture_roots());
  struct Expect {
    bool removable;
    std::string name;
  };
  const std::map<std::string, Expect> expected = {
      {"/proc", {false, ""}},
      {"/", {false, ""}},
      {"/media/user/LOGGER", {true, "LOGGER"}},            // removable flag and a USB bus
      {"/media/user/BACKUP DISK", {true, "BACKUP DISK"}},  // a USB bus only
      {"/boot", {false, "boot"}},                          // SATA
      {"/media/user/Caf\xc3\xa9", {true, "Caf\xc3\xa9"}},  // removable flag only; udev label
      {"/media/user/DVD", {false, ""}},                    // optical drives are never watched
      {"/media/user/SD CARD", {true, "SD CARD"}},          // SD on an MMC host; udev label
      {"/data", {false, ""}},                              // eMMC says MMC
      {"/snap/core/1", {false, ""}},                       // loop
      {"/media/user/Stick\tTwo", {true, "LOGGER"}},        // anonymous device, found by source
      {"/run/user/1000", {false, ""}},
  };
  ASSERT_EQ(disks.size(), expected.size());
  std::vector<std::string> order;
  for (const auto& d : disks) {
    order.push_back(d.mount);
    auto it = expected.find(d.mount);
    ASSERT_NE(it, expected.end()) << d.mount;
    EXPECT_EQ(d.removable, it->second.removable) << d.mount;
    EXPECT_EQ(d.name, it->second.name) << d.mount;
  }
  EXPECT_EQ(order.front(), "/proc");  // the system's order is kept
  EXPECT_EQ(order.back(), "/run/user/1000");
}

TEST(Mountinfo, AvailableBytesComeFromTheMountedFileSystem) {
  auto disks = disks_from_mountinfo(
      "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "29 1 254:0 / /no/such/mount rw - ext4 /dev/vda rw\n",
      fixture_roots());
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_GT(disks[0].available, 0u);
  EXPECT_EQ(disks[1].available, 0u);
}

TEST(Mountinfo, ThisMachineListsItsRoot) {
  auto disks = list_mounted_disks();
  bool root = false;
  for (const auto& d : disks) root = root || d.mount == "/";
  EXPECT_TRUE(root);
}

}  // namespace
}  // namespace kw::linux_platform
