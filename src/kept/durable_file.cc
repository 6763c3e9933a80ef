/*
 * Chains write, flush, close and rename so that the first failure ends the sequence and is
 * returned; the folder flush comes last, and its failure is not reported.
 */
#include "kept/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/text.h"

namespace kw::kept {

namespace {

Error os_error(int code) {
  return Error{os_error_text(code)};
}

// "a.json" gives ".", "/a.json" gives "/" and "/d/a.json" gives "/d".
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status write_all_and_sync(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A write may take fewer bytes than asked, so the next one resumes after those taken.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return os_error(errno);
  return {};
}

}  // namespace

void sync_folder_of(const std::string& path) {
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

Status replace_file_durably(const std::string& path, const std::string& tmp,
                            const std::string& bytes) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  Status written = write_all_and_sync(fd, bytes);
  // The descriptor is closed on either outcome, but a close error never replaces an earlier write
  // error.
  if (::close(fd) != 0 && written) written = os_error(errno);
  if (!written) return written;
  // Both names must lie on one file system, or the rename fails.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return os_error(errno);
  sync_folder_of(path);
  return {};
}

}  // namespace kw::kept
