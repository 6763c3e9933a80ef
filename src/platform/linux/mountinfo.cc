/*
 * Turns mountinfo text into disk records by following each device number into sysfs.
 * parse_mountinfo() yields the entries, block_facts() resolves each one to its device folder and
 * finds the removable state and label, and disks_from_mountinfo() adds the free space. A lookup
 * that fails leaves an empty or false value and the entry is still listed, so one unreadable
 * device does not hide the others. Nothing is cached between calls, and no state is shared.
 */
#include "platform/linux/mountinfo.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/text.h"
#include "platform/linux/file_io.h"

namespace kw::linux_platform {
namespace {

// mountinfo writes a blank, tab, line feed and backslash in paths as \040, \011, \012, \134.
std::string unescape_octal(std::string_view s) {
  // Works byte by byte: `\040` gives 0*64 + 4*8 + 0 = 32, a blank. A backslash without three octal
  // digits after it is copied as it stands.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto is_oct = [](char c) { return c >= '0' && c <= '7'; };
    if (s[i] == '\\' && i + 3 < s.size() && is_oct(s[i + 1]) && is_oct(s[i + 2]) &&
        is_oct(s[i + 3])) {
      out.push_back(
          static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Runs of blanks count as one separator, so no field is empty. The views point into `line` and are
// valid only as long as its text is.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool parse_unsigned(std::string_view s, unsigned& out) {
  // Nine digits at most: 999999999 fits 32 bits, so the sum below cannot overflow. `out` is
  // written only on success.
  if (s.empty() || s.size() > 9) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  out = v;
  return true;
}

// Follows every link, which turns a sysfs device number link into the real device folder. Empty
// when the path does not exist or cannot be resolved.
std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return {};
  return buf;
}

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// The first line of a small sysfs attribute, without its line end.
std::string read_attribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a"; a path with no slash, or with its only slash in front, gives "/".
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// True when one folder of the device path is a USB bus ("usb1", "usb2", ...).
bool runs_through_usb(std::string_view device_path) {
  std::size_t i = 0;
  while (i <= device_path.size()) {
    std::size_t end = device_path.find('/', i);
    if (end == std::string_view::npos) end = device_path.size();
    std::string_view part = device_path.substr(i, end - i);
    // Digits must follow, so "usb1" counts, while "usb" alone and "usbhid" do not.
    if (part.size() > 3 && part.substr(0, 3) == "usb") {
      bool digits = true;
      for (char c : part.substr(3)) digits = digits && c >= '0' && c <= '9';
      if (digits) return true;
    }
    i = end + 1;
  }
  return false;
}

// Each link here is named after a label and points at a device, such as "../../sdb1", so the
// search compares the last part of the target with the kernel name.
std::string label_from_by_label(const std::string& dir, const std::string& kernel_name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    char target[PATH_MAX];
    // readlink() writes no terminating null; the string below is therefore built from the returned
    // length.
    ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    if (base_name(std::string(target, static_cast<std::size_t>(n))) == kernel_name) {
      found = decode_udev_escapes(name);
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string label_from_udev_data(const std::string& file) {
  // The udev database lies in /run, outside the kernel's own folders: read as a file of the
  // desktop's, so nothing in its place can hold up the drive watcher.
  auto data = read_small_file(file);
  if (!data || !*data) return {};
  std::istringstream in(**data);
  std::string line, plain, encoded;
  while (std::getline(in, line)) {
    if (line.rfind("E:ID_FS_LABEL_ENC=", 0) == 0)
      encoded = decode_udev_escapes(line.substr(18));
    else if (line.rfind("E:ID_FS_LABEL=", 0) == 0)
      plain = line.substr(14);
  }
  // The encoded form wins because it keeps characters that udev replaces in the plain one.
  return encoded.empty() ? plain : encoded;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto fields = split_fields(text.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (fields.size() < 9) continue;
    // The number of optional fields varies, so the type and source can only be found from the lone
    // "-". With no optional fields it is field 6, the type is 7 and the source 8.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 >= fields.size()) continue;
    auto colon = fields[2].find(':');
    MountEntry m;
    if (colon == std::string_view::npos || !parse_unsigned(fields[2].substr(0, colon), m.major) ||
        !parse_unsigned(fields[2].substr(colon + 1), m.minor))
      continue;
    // Unescaping comes after the split; done earlier, a blank inside a path would cut it into two
    // fields. It also copies the text, so the entries do not depend on `text`.
    m.root = unescape_octal(fields[3]);
    m.mount_point = unescape_octal(fields[4]);
    m.fs_type = unescape_octal(fields[dash + 1]);
    m.source = unescape_octal(fields[dash + 2]);
    out.push_back(std::move(m));
  }
  return out;
}

// `\x20` becomes 2*16 + 0 = 32, a blank; an incomplete escape or one with other characters is
// copied unchanged.
std::string decode_udev_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      int hi = hex(s[i + 2]), lo = hex(s[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

BlockFacts block_facts(const MountEntry& mount, const DeviceRoots& roots) {
  BlockFacts facts;
  const std::string sys_real = real_path(roots.sys);
  std::string dev = real_path(roots.sys + "/dev/block/" + std::to_string(mount.major) + ":" +
                              std::to_string(mount.minor));
  // File systems such as btrfs report an anonymous device number; the source names the device.
  if (dev.empty() && mount.source.rfind("/dev/", 0) == 0)
    dev = real_path(roots.sys + "/class/block/" + base_name(mount.source));
  // The slash at the end of the prefix keeps a sibling such as "/sys2" from passing as a folder
  // below "/sys".
  if (dev.empty() || sys_real.empty() || dev.rfind(sys_real + "/", 0) != 0) return facts;

  const std::string kernel_name = base_name(dev);
  // The removable flag and the device type belong to the whole disk. For a partition such as sdb1
  // they are read from its parent folder, sdb.
  const std::string disk = exists(dev + "/partition") ? parent_of(dev) : dev;
  const std::string disk_name = base_name(disk);
  // Cut off the sysfs root so that a folder name above it cannot be mistaken for a USB bus.
  const std::string device_path = dev.substr(sys_real.size());

  // Optical drives say removable too, but they are never watched (SCSI type 5 is a CD/DVD).
  const bool optical =
      disk_name.rfind("sr", 0) == 0 || read_attribute(disk + "/device/type") == "5";
  const bool sd_card =
      disk_name.rfind("mmcblk", 0) == 0 && read_attribute(disk + "/device/type") == "SD";
  facts.removable = !optical && (read_attribute(disk + "/removable") == "1" ||
                                 runs_through_usb(device_path) || sd_card);

  // by-label has one link per name, so of two file systems with the same label only one is found
  // here; the other gets its label from the udev database.
  facts.label = label_from_by_label(roots.by_label, kernel_name);
  if (facts.label.empty())
    facts.label = label_from_udev_data(roots.udev_data + "/b" + std::to_string(mount.major) + ":" +
                                       std::to_string(mount.minor));
  // A label is raw bytes from the disk and need not be UTF-8.
  facts.label = lossy_utf8(facts.label);
  return facts;
}

std::vector<platform::Disk> disks_from_mountinfo(std::string_view mountinfo_text,
                                                 const DeviceRoots& roots) {
  std::vector<platform::Disk> disks;
  for (const MountEntry& m : parse_mountinfo(mountinfo_text)) {
    BlockFacts facts = block_facts(m, roots);
    platform::Disk d;
    d.mount = m.mount_point;
    d.name = std::move(facts.label);
    d.removable = facts.removable;
    struct statvfs st {};
    // f_bavail counts blocks of f_frsize bytes; widening it first keeps the product in 64 bits.
    if (::statvfs(m.mount_point.c_str(), &st) == 0)
      d.available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    disks.push_back(std::move(d));
  }
  return disks;
}

// When the mount table cannot be opened the text stays empty, and so does the list.
std::vector<platform::Disk> list_mounted_disks() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return disks_from_mountinfo(text.str(), DeviceRoots{});
}

}  // namespace kw::linux_platform
