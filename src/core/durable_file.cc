#include "core/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>

#include <cstdio>

#include "core/regular_file.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace kw {

namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status write_and_sync(const std::string& tmp, std::string_view bytes) {
  // The temporary name is the program's own: a FIFO, a link or a stale file there is no one's.
  (void)::unlink(tmp.c_str());
  auto fd = create_private_file(tmp);
  if (!fd) return fd.error();
  if (const int e = write_all(fd->get(), bytes)) return Error{os_error_text(e)};
  if (::fsync(fd->get()) != 0) return Error{os_error_text(errno)};
  if (const int e = fd->close()) return Error{os_error_text(e)};
  return {};
}

}  // namespace

void sync_folder_of(const std::string& path) {
  UniqueFd dir(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) (void)::fsync(dir.get());
}

Status replace_file_durably(const std::string& path, const std::string& tmp,
                            std::string_view bytes) {
  Status written = write_and_sync(tmp, bytes);
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = Error{os_error_text(errno)};
  if (!written) {
    // Removed only when it is the file just made: a folder in the way stays as it is.
    struct stat st;
    if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(tmp.c_str());
    return written;
  }
  sync_folder_of(path);
  return {};
}

}  // namespace kw
