#include "lib/intake/logger_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <string_view>

#include "core/aligned_buffer.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "lib/intake/read_ahead.h"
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

// Reads into `buf` until it holds `want` bytes or the file ends.
Result<std::size_t> read_full(int fd, std::uint8_t* buf, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = read(fd, buf + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text(errno)};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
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

  return probe_logger_from(
      [&fd](std::uint8_t* dest, std::size_t want) { return read_full(fd.get(), dest, want); },
      length, block_size);
}

Result<platform::Json> probe_logger_from(const ProbeRead& read, std::uint64_t length,
                                         std::size_t block_size) {
  Sha256 sha;
  XrkTagSearch search(kHeaderTags, length);
  block_size = std::max<std::size_t>(block_size, 1);
  // The first read takes every byte the marker test looks at.
  const std::size_t first_block = std::max(block_size, kMarkerWindow);
  // A record cut by a block's end is carried over in front of the next block: a page is kept
  // for it before the read position, so every read lands on a page boundary (see AlignedBytes),
  // whatever is carried. The blocks are read one ahead while this thread hashes.
  const std::size_t front = (search.max_left_over() + page_size() - 1) / page_size() * page_size();
  ReadAhead reads(read, length, first_block, block_size, front);
  std::span<const std::uint8_t> carry;
  std::uint64_t total = 0;
  bool marked = false;
  for (bool first = true;; first = false) {
    auto block = reads.next(carry);
    if (!block) return block.error();
    total += block->size;
    sha.update(block->data, block->size);
    if (first)
      marked = has_logger_marker(
          std::string_view(reinterpret_cast<const char*>(block->data), block->size));
    if (marked && !search.settled()) {
      // The search goes on from the bytes carried over, which lie just in front of the block.
      const std::uint8_t* const data = block->data - carry.size();
      const std::size_t have = carry.size() + block->size;
      const std::size_t done =
          search.scan(std::string_view(reinterpret_cast<const char*>(data), have), block->last);
      carry = std::span(data + done, have - done);
    } else {
      carry = {};
    }
    if (block->last) break;
  }
  if (total > kMaxLoggerFileSize) return Error{kFileTooLargeText};
  if (marked && !search.fits_length()) return Error{kFileChangedText};

  platform::Json info = platform::Json::object();
  info["sha256"] = sha.hex();
  info["logger"] = marked ? header_fields(search) : platform::Json(nullptr);
  return info;
}

}  // namespace kw::intake
