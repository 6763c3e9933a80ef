#include "lib/intake/read_file_range.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/text.h"

namespace kw::intake {
namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// pread that repeats on EINTR; 0 at the end of the file. Nothing lies beyond the largest file
// position, so a range reaching past it ends there (pread would refuse it outright).
ssize_t pread_at(int fd, std::uint8_t* buf, std::uint64_t want, std::uint64_t at) {
  if (at >= kMaxOffset) return 0;
  want = std::min(want, kMaxOffset - at);
  for (;;) {
    const ssize_t n = pread(fd, buf, want, static_cast<off_t>(at));
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

Result<platform::Bytes> read_file_range(const std::string& path, std::uint64_t offset,
                                        std::uint64_t len) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{os_error_text(errno)};
  const auto fail = [fd](int err) {
    close(fd);
    return Error{os_error_text(err)};
  };
  // An offset beyond what a file position can hold is refused as a seek to it would be.
  if (offset > kMaxOffset) return fail(EINVAL);
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errno);

  // The buffer starts at what the file holds after the offset (never more than `len`), so a short
  // file costs no large buffer; a file that is still growing is read on past that.
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  platform::Bytes buf(std::min(len, size > offset ? size - offset : 0));
  std::uint64_t got = 0;
  while (got < len) {
    if (got == buf.size()) {
      std::uint8_t more[64 * 1024];
      const ssize_t n =
          pread_at(fd, more, std::min<std::uint64_t>(sizeof more, len - got), offset + got);
      if (n < 0) return fail(errno);
      if (n == 0) break;
      buf.insert(buf.end(), more, more + n);
      got += static_cast<std::uint64_t>(n);
      continue;
    }
    const ssize_t n = pread_at(fd, buf.data() + got, buf.size() - got, offset + got);
    if (n < 0) return fail(errno);
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  close(fd);
  buf.resize(got);
  return buf;
}

}  // namespace kw::intake
