#include "core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/text.h"

namespace kw {

namespace {

Error fail(int code, int* error_code) {
  if (error_code) *error_code = code;
  return Error{os_error_text(code)};
}

}  // namespace

Result<UniqueFd> open_for_reading(const std::string& path, int* error_code) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; for a regular file it
  // changes nothing, and require_regular_file clears it anyway.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return fail(errno, error_code);
  return fd;
}

Status require_regular_file(const UniqueFd& fd, int* error_code) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno, error_code);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR, error_code);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, error_code);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(errno, error_code);
  return {};
}

Result<UniqueFd> open_regular_file(const std::string& path, int* error_code) {
  auto fd = open_for_reading(path, error_code);
  if (!fd) return fd;
  if (auto regular = require_regular_file(*fd, error_code); !regular) return regular.error();
  return fd;
}

Result<std::string> read_small_regular_file(const std::string& path, std::size_t max_bytes,
                                            int* error_code) {
  auto fd = open_regular_file(path, error_code);
  if (!fd) return fd.error();
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, error_code);
    }
    if (n == 0) break;
    // The file may grow while it is read: the bound holds whatever its size said.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return fail(EFBIG, error_code);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace kw
