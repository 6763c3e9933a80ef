/*
 * Picks the removable disks out of the system's list and derives two texts from a drive: a label
 * to show and a key for comparing mount points.
 */
#include "lib/intake/removable_drives.h"

#include "core/text.h"

namespace kw::intake {

std::vector<RemovableDrive> list_removable_drives(platform::Desktop& desktop) {
  std::vector<RemovableDrive> out;
  for (auto& disk : desktop.list_disks())
    if (disk.removable)
      out.push_back(RemovableDrive{std::move(disk.mount), display_text(disk.name)});
  return out;
}

std::string drive_label(const RemovableDrive& drive) {
  std::string mount = display_text(drive.mount);
  while (!mount.empty() && (mount.back() == '\\' || mount.back() == '/')) mount.pop_back();
  // The mount "/" is trimmed to nothing, so an unnamed drive there gets an empty label.
  if (drive.name.empty()) return mount;
  return drive.name + " (" + mount + ")";
}

// "/media//a/./b/" gives "/media/a/b", while "./a" keeps its dot. Parts named ".." stay, and links
// are not resolved: only the text is compared.
std::string mount_key(std::string_view mount) {
  std::string key = !mount.empty() && mount.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < mount.size();) {
    std::size_t j = mount.find('/', i);
    if (j == std::string_view::npos) j = mount.size();
    const std::string_view part = mount.substr(i, j - i);
    // "." counts only as the very first component of a relative path.
    const bool skip = part.empty() || (part == "." && i != 0);
    i = j + 1;
    if (skip) continue;
    // A key that is just the root "/" already ends in the separator.
    if (!key.empty() && key.back() != '/') key += '/';
    key += part;
  }
  return key;
}

KnownDrives known_drives(const std::vector<RemovableDrive>& drives) {
  KnownDrives out;
  for (const auto& d : drives) out.insert(mount_key(d.mount));
  return out;
}

}  // namespace kw::intake
