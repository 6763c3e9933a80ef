#include "lib/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/regular_file.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace kw {

namespace {

Error os_error(int code) {
  return Error{os_error_text(code)};
}

}  // namespace

Result<std::string> read_file_bytes(const std::string& path) {
  return read_small_regular_file(path, kMaxStoredFileBytes);
}

Status write_file(const std::string& path, const std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return os_error(EIO);  // nothing written: trying again would go round for ever
    done += static_cast<std::size_t>(n);
  }
  if (const int e = fd.close(); e != 0) return os_error(e);
  return {};
}

Status create_parent_dirs(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent to create.
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return os_error(ec.value());
  return {};
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return os_error(errno);
  return {};
}

}  // namespace kw
