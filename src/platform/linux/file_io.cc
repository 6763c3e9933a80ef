/*
 * Reads small files and writes to sockets, turning a missing file into an empty answer and short
 * or interrupted sends into further attempts.
 */
#include "platform/linux/file_io.h"

#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>

#include "core/regular_file.h"

namespace kw::linux_platform {

Result<std::optional<std::string>> read_small_file(const std::string& path, std::size_t max_bytes) {
  int code = 0;
  auto text = read_small_regular_file(path, max_bytes, &code);
  if (text) return std::optional<std::string>(std::move(*text));
  // ENOTDIR means a parent in the path is no folder, so the file cannot exist either.
  if (code == ENOENT || code == ENOTDIR) return std::optional<std::string>();
  return text.error();
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace kw::linux_platform
