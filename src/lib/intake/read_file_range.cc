#include "lib/intake/read_file_range.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/regular_file.h"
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

// A large buffer is faulted in 2 MiB pages instead of thousands of small ones, which is most of
// the cost of filling it from the page cache. Only advice: nothing changes when it is ignored.
void prefer_huge_pages(void* data, std::uint64_t size) {
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  if (size < 8 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

Result<platform::Bytes> read_file_range(const std::string& path, std::uint64_t offset,
                                        std::uint64_t len) {
  auto fd = open_regular_file(path);
  if (!fd) return fd.error();
  return read_fd_range(fd->get(), offset, len);
}

Result<platform::Bytes> read_fd_range(int fd, std::uint64_t offset, std::uint64_t len) {
  const auto fail = [](int err) { return Error{os_error_text(err)}; };
  // An offset beyond what a file position can hold is refused as a seek to it would be.
  if (offset > kMaxOffset) return fail(EINVAL);
  len = std::min(len, kMaxRangeBytes);
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errno);

  // The buffer is reserved for what the file holds after the offset (never more than `len`), so
  // a short file costs no large buffer; a file that has grown since is read on past that.
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  platform::Bytes buf;
  buf.reserve(std::min(len, size > offset ? size - offset : 0));
  prefer_huge_pages(buf.data(), buf.capacity());
  std::uint64_t got = 0;
  while (got < len) {
    if (got == buf.capacity()) {
      // Page-aligned like the reserved room (see AlignedBytes): the kernel copies fastest there.
      alignas(4096) std::uint8_t more[64 * 1024];
      const ssize_t n =
          pread_at(fd, more, std::min<std::uint64_t>(sizeof more, len - got), offset + got);
      if (n < 0) return fail(errno);
      if (n == 0) break;
      buf.insert(buf.end(), more, more + n);
      got += static_cast<std::uint64_t>(n);
      continue;
    }
    // Bytes leaves what it grows by unfilled, so the read is the only pass over the buffer. A
    // buffer grown above has room past `len`; that room is never filled.
    const std::uint64_t room = std::min<std::uint64_t>(buf.capacity(), len);
    buf.resize(room);
    const ssize_t n = pread_at(fd, buf.data() + got, room - got, offset + got);
    if (n < 0) return fail(errno);
    got += static_cast<std::uint64_t>(n);
    buf.resize(got);
    if (n == 0) break;
  }
  buf.resize(got);
  return buf;
}

}  // namespace kw::intake
