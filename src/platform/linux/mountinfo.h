// Mounted file systems from /proc/self/mountinfo, with each disk's removable state read from
// sysfs and its file-system label from the udev names under /dev/disk/by-label.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kw::linux_platform {

// One line of mountinfo, with its octal escapes (\040 for a blank and so on) undone.
struct MountEntry {
  unsigned major = 0, minor = 0;
  std::string root;  // the mounted folder inside the file system
  std::string mount_point;
  std::string fs_type;
  std::string source;  // for instance /dev/sdb1
};

// Lines that do not have the mountinfo shape are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Where the block-device facts come from; tests point these at fixture trees.
struct DeviceRoots {
  std::string sys = "/sys";
  std::string by_label = "/dev/disk/by-label";
  std::string udev_data = "/run/udev/data";
};

struct BlockFacts {
  bool removable = false;
  std::string label;  // empty when none is known
};

// Facts about the block device behind one mount; a mount of no block device (tmpfs, proc) is
// not removable and has no label.
BlockFacts block_facts(const MountEntry& mount, const DeviceRoots& roots);

// Undoes the \xNN escapes udev writes into link names and ID_FS_LABEL_ENC.
std::string decode_udev_escapes(std::string_view s);

// The disks of `mountinfo_text` in its order, available bytes from statvfs (0 when it fails).
std::vector<platform::Disk> disks_from_mountinfo(std::string_view mountinfo_text,
                                                 const DeviceRoots& roots);

// The mounted file systems of this process, as the system reports them now.
std::vector<platform::Disk> list_mounted_disks();

}  // namespace kw::linux_platform
