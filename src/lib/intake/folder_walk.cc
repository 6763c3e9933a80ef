// The walk on POSIX systems: readdir tells folders, files and symbolic links apart by d_type, so
// only the files whose names make them candidates cost a metadata query (fstatat).
#include "lib/intake/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/text.h"
#include "lib/intake/file_kind.h"

namespace kw::intake {
namespace {

struct WorkItem {
  std::string path;
  std::string folder;  // relative to the root, names joined with "\"
  unsigned depth = 0;
};

std::string join_path(const std::string& dir, const char* name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

class Walk {
 public:
  std::vector<FoundFile> run(const std::string& root) {
    stack_.push_back(WorkItem{root, {}, 0});
    bool first = true;
    while (!stack_.empty() && counted_ <= kMaxScanEntries) {
      WorkItem item = std::move(stack_.back());
      stack_.pop_back();
      list(item, first);
      first = false;
    }
    return std::move(found_);
  }

 private:
  void list(const WorkItem& item, bool is_root) {
    // The root may itself be a link (a mount point or a picked shortcut); below it, a folder
    // swapped for a link after its parent was listed is not followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
    const int fd = open(item.path.c_str(), flags);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      return;
    }
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (!e) break;  // the end, or a failure part-way: what was listed stands
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (++counted_ > kMaxScanEntries) break;
      examine(item, dirfd(dir), e->d_type, name);
    }
    closedir(dir);
  }

  void examine(const WorkItem& item, int dfd, unsigned char type, const char* name) {
    std::optional<struct stat> st;
    if (type == DT_UNKNOWN) {
      struct stat s;
      if (fstatat(dfd, name, &s, AT_SYMLINK_NOFOLLOW) != 0) return;
      st = s;
      type = S_ISLNK(s.st_mode) ? DT_LNK : S_ISDIR(s.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) return;
    if (type == DT_DIR) {
      if (item.depth >= kMaxEnteredDepth) return;
      if (is_skipped_folder_name(name)) return;
      std::string folder = item.folder.empty() ? std::string(name) : item.folder + '\\' + name;
      stack_.push_back(WorkItem{join_path(item.path, name), std::move(folder), item.depth + 1});
      return;
    }
    const auto kind = kind_of_file_name(name);
    if (!kind) return;
    if (!st) {
      struct stat s;
      if (fstatat(dfd, name, &s, AT_SYMLINK_NOFOLLOW) != 0) return;
      st = s;
    }
    // Only regular files: a link or folder that replaced the entry since the listing, a device
    // or a pipe is nothing the pages could read.
    if (!S_ISREG(st->st_mode) || st->st_size <= 0) return;
    found_.push_back(FoundFile{join_path(item.path, name), item.folder, name,
                               static_cast<std::uint64_t>(st->st_size),
                               mtime_seconds(st->st_mtim.tv_sec), *kind});
  }

  std::vector<WorkItem> stack_;
  std::vector<FoundFile> found_;
  std::size_t counted_ = 0;
};

}  // namespace

bool is_skipped_folder_name(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '$' || name[0] == '.') return true;
  const std::string lower = unicode_lower(lossy_utf8(name));
  return lower == "windows" || lower == "program files" || lower == "system volume information";
}

std::uint64_t mtime_seconds(std::int64_t sec) {
  // tv_nsec is never negative, so any time before 1970 has a negative tv_sec.
  return sec < 0 ? 0 : static_cast<std::uint64_t>(sec);
}

std::vector<FoundFile> walk_folder(const std::string& root) {
  return Walk().run(root);
}

}  // namespace kw::intake
