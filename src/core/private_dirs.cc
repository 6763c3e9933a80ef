#include "core/private_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/regular_file.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace kw {

namespace {

// A new folder has 0700 less the umask; a umask that takes the owner's own bits would leave a
// folder the program cannot fill.
int make_private(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return errno;
  return set_exact_mode(fd.get(), kPrivateDirMode);
}

}  // namespace

Status create_private_dirs(const std::string& dir) {
  for (std::size_t end = 1; end <= dir.size(); ++end) {
    if (end != dir.size() && dir[end] != '/') continue;
    if (dir[end - 1] == '/') continue;  // a doubled or trailing slash
    const std::string level = dir.substr(0, end);
    if (::mkdir(level.c_str(), kPrivateDirMode) == 0) {
      if (const int e = make_private(level)) return Error{os_error_text(e)};
    } else if (errno != EEXIST) {
      // EEXIST for a file in the way shows up as ENOTDIR at the next level, or below.
      return Error{os_error_text(errno)};
    }
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Error{os_error_text(errno)};
  if (!S_ISDIR(st.st_mode)) return Error{os_error_text(ENOTDIR)};
  return {};
}

Status create_private_parent_dirs(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  return create_private_dirs(path.substr(0, slash));
}

}  // namespace kw
