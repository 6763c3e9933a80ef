// Removable drives as the drive watcher sees them, and the names it gives them.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

namespace kw::intake {

struct RemovableDrive {
  std::string mount;  // the mount point, as the system gives it
  std::string name;   // the volume name as display text; empty when the volume has none
};

// The system's disks whose removable flag is set, in the system's order.
std::vector<RemovableDrive> list_removable_drives(platform::Desktop& desktop);

// "LOGGER (E:)": the volume name, then the mount point's display text without its trailing
// "\" and "/" in brackets; the trimmed mount text alone when the volume has no name.
std::string drive_label(const RemovableDrive& drive);

// A mount point in the form two spellings of the same path share ("/media/a/" and "/media//a"
// compare equal, component by component).
std::string mount_key(std::string_view mount);

// Mount points, compared as paths.
using KnownDrives = std::unordered_set<std::string>;
KnownDrives known_drives(const std::vector<RemovableDrive>& drives);

}  // namespace kw::intake
