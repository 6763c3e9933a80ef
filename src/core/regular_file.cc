#include "core/regular_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/text.h"

namespace kw {

namespace {

Error fail(int code, int* error_code) {
  if (error_code) *error_code = code;
  return Error{os_error_text(code)};
}

std::string random_part() {
  unsigned char raw[8];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

// A file just created has 0600 less the umask; a umask that takes the owner's own bits would
// leave a file the next save cannot open.
int set_exact_mode(int fd, unsigned mode) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if ((st.st_mode & 07777) == mode) return 0;
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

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

Result<UniqueFd> open_regular_file_for_writing(const std::string& path, int* error_code) {
  // No O_TRUNC: nothing is emptied before it proved to be a regular file. O_NONBLOCK keeps the
  // open of a FIFO without a reader from waiting (it fails with ENXIO instead).
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  bool created = true;
  UniqueFd fd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kPrivateFileMode));
  if (!fd.ok() && errno == EEXIST) {
    // Something is there already (or a link to nothing yet, which is followed as before).
    created = false;
    fd = UniqueFd(::open(path.c_str(), kFlags | O_CREAT, kPrivateFileMode));
  }
  if (!fd.ok()) return fail(errno, error_code);
  if (auto regular = require_regular_file(fd, error_code); !regular) return regular.error();
  if (created) {
    if (const int e = set_exact_mode(fd.get(), kPrivateFileMode)) return fail(e, error_code);
  } else if (::ftruncate(fd.get(), 0) != 0) {
    return fail(errno, error_code);
  }
  return fd;
}

Result<UniqueFd> create_private_file(const std::string& path, int* error_code) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                     kPrivateFileMode));
  if (!fd.ok()) return fail(errno, error_code);
  if (const int e = set_exact_mode(fd.get(), kPrivateFileMode)) return fail(e, error_code);
  return fd;
}

Result<NewFile> create_private_file_named(const std::string& prefix, const std::string& suffix) {
  int code = EEXIST;
  // A taken name is only ever a clash of random parts or something planted: try afresh.
  for (int attempt = 0; attempt < 16 && code == EEXIST; ++attempt) {
    std::string path = prefix + random_part() + suffix;
    auto fd = create_private_file(path, &code);
    if (fd) return NewFile{std::move(*fd), std::move(path)};
  }
  return Error{os_error_text(code)};
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Status write_regular_file(const std::string& path, std::string_view bytes) {
  auto fd = open_regular_file_for_writing(path);
  if (!fd) return fd.error();
  if (const int e = write_all(fd->get(), bytes)) return Error{os_error_text(e)};
  if (const int e = fd->close()) return Error{os_error_text(e)};
  return {};
}

}  // namespace kw
