#include "lib/intake/logger_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "core/regular_file.h"
#include "core/text.h"
#include "lib/intake/sha256.h"
#include "lib/intake/xrk_header.h"

namespace kw::intake {
namespace {

constexpr std::size_t kBlock = 1 << 20;

struct HeaderField {
  const char* key;
  const char* tag;
  std::size_t max_chars;
};
constexpr std::array<HeaderField, 5> kHeaderFields = {{
    {"driver", "RCR", 64},
    {"vehicle", "VEH", 64},
    {"track", "TRK", 32},
    {"date", "TMD", 16},
    {"time", "TMT", 16},
}};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

platform::Json header_fields(std::string_view content) {
  platform::Json logger = platform::Json::object();
  for (const auto& f : kHeaderFields) {
    auto text = xrk_tag(content, f.tag, f.max_chars);
    logger[f.key] = text ? platform::Json(*text) : platform::Json(nullptr);
  }
  return logger;
}

}  // namespace

Result<platform::Json> probe_logger(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Error{os_error_text(errno)};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxLoggerFileSize) return Error{kFileTooLargeText};

  auto opened = open_regular_file(path);
  if (!opened) return opened.error();
  const UniqueFd fd = std::move(*opened);
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha256 sha;
  std::string block(kBlock, '\0');
  ssize_t n = read_full(fd.get(), block.data(), block.size());
  if (n < 0) return Error{os_error_text(errno)};
  const bool marked =
      has_logger_marker(std::string_view(block.data(), static_cast<std::size_t>(n)));

  // Only a marked file is kept whole. The size check came first; a file that grew past the limit
  // since then is refused the same way rather than held in memory without bound.
  std::string content;
  if (marked) content.reserve(std::min<std::uint64_t>(st.st_size, kMaxLoggerFileSize));
  std::uint64_t total = 0;
  while (n > 0) {
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxLoggerFileSize) return Error{kFileTooLargeText};
    sha.update(block.data(), static_cast<std::size_t>(n));
    if (marked) content.append(block.data(), static_cast<std::size_t>(n));
    n = read_full(fd.get(), block.data(), block.size());
    if (n < 0) return Error{os_error_text(errno)};
  }

  platform::Json info = platform::Json::object();
  info["sha256"] = sha.hex();
  info["logger"] = marked ? header_fields(content) : platform::Json(nullptr);
  return info;
}

}  // namespace kw::intake
