#include "lib/intake/logger_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/regular_file.h"
#include "core/text.h"
#include "lib/intake/sha256.h"
#include "lib/intake/xrk_header.h"
#include "lib/intake/xrk_tag_search.h"

namespace kw::intake {
namespace {

constexpr std::array<const char*, 5> kHeaderKeys = {"driver", "vehicle", "track", "date", "time"};
constexpr std::array<XrkTagQuery, 5> kHeaderTags = {{
    {"RCR", 64},
    {"VEH", 64},
    {"TRK", 32},
    {"TMD", 16},
    {"TMT", 16},
}};

// Reads into `buf` until it holds `want` bytes or the file ends; -1 with errno on failure.
ssize_t read_full(int fd, char* buf, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = read(fd, buf + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

platform::Json header_fields(const XrkTagSearch& search) {
  platform::Json logger = platform::Json::object();
  for (std::size_t i = 0; i < kHeaderKeys.size(); ++i) {
    const auto& text = search.text(i);
    logger[kHeaderKeys[i]] = text ? platform::Json(*text) : platform::Json(nullptr);
  }
  return logger;
}

}  // namespace

Result<platform::Json> probe_logger(const std::string& path, std::size_t block_size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Error{os_error_text(errno)};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxLoggerFileSize) return Error{kFileTooLargeText};

  auto opened = open_regular_file(path);
  if (!opened) return opened.error();
  const UniqueFd fd = std::move(*opened);
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // The length of the file that was opened: the tag search measures records against it, and the
  // read stops there, so the answer always describes the bytes read (and memory stays bounded
  // even if the file grows meanwhile).
  struct stat now;
  if (fstat(fd.get(), &now) != 0) return Error{os_error_text(errno)};
  const auto length = static_cast<std::uint64_t>(now.st_size);
  if (length > kMaxLoggerFileSize) return Error{kFileTooLargeText};

  Sha256 sha;
  XrkTagSearch search(kHeaderTags, length);
  block_size = std::max<std::size_t>(block_size, 1);
  // A record cut by a block's end is kept in front of the next block, so the buffer has room for
  // it; the first read takes every byte the marker test looks at.
  std::string buf(search.max_left_over() + std::max(block_size, kMarkerWindow), '\0');
  std::size_t left_over = 0;
  std::uint64_t total = 0;
  bool marked = false;
  for (bool first = true;; first = false) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
        first ? std::max(block_size, kMarkerWindow) : block_size, length - total));
    const ssize_t n = read_full(fd.get(), buf.data() + left_over, want);
    if (n < 0) return Error{os_error_text(errno)};
    const auto got = static_cast<std::size_t>(n);
    total += got;
    sha.update(buf.data() + left_over, got);
    const bool last = got < want || total == length;
    if (first) marked = has_logger_marker(std::string_view(buf.data(), got));
    if (marked && !search.settled()) {
      const std::size_t have = left_over + got;
      const std::size_t done = search.scan(std::string_view(buf.data(), have), last);
      left_over = have - done;
      std::memmove(buf.data(), buf.data() + done, left_over);
    }
    if (last) break;
  }
  if (total > kMaxLoggerFileSize) return Error{kFileTooLargeText};
  if (marked && !search.fits_length()) return Error{kFileChangedText};

  platform::Json info = platform::Json::object();
  info["sha256"] = sha.hex();
  info["logger"] = marked ? header_fields(search) : platform::Json(nullptr);
  return info;
}

}  // namespace kw::intake
