/*
 * Keeps one raw key in a file. Loading treats a missing file as "no key yet", which lets the
 * caller create one, but reports an unreadable or wrongly sized file as an error; taking that for
 * a missing key would invite a new key that cannot open data sealed under the old one.
 */
#include "platform/linux/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"
#include "platform/linux/file_io.h"

namespace kw::linux_platform {

KeyFileStore::KeyFileStore(std::string path) : path_(std::move(path)) {}

Result<std::optional<Bytes>> KeyFileStore::load() {
  if (path_.empty()) return make_error("No configuration folder for the data key");
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Bytes>();
    return make_error(os_error_text(errno));
  }
  // One byte more than a key, so that an overlong file shows: 40 bytes on disk fill all 33 here
  // and fail the size check below.
  Bytes key(kDataKeySize + 1);
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != kDataKeySize) return make_error("The data key file is damaged");
  key.resize(kDataKeySize);
  return std::optional<Bytes>(std::move(key));
}

Status KeyFileStore::store(const Bytes& key) {
  if (path_.empty()) return make_error("No configuration folder for the data key");
  auto slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = make_dirs(path_.substr(0, slash)); !made) return made;
  }
  // Written whole under a temporary name, then linked to its real name: a crash leaves no half
  // key behind, and link() refuses to replace a key that another start wrote meanwhile.
  const std::string tmp = path_ + ".new";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(os_error_text(errno));
  std::size_t done = 0;
  int error = 0;
  while (done < key.size()) {
    ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The first error is kept, and each later step runs only if it is still harmless: the link needs
  // a fully written and synced file, while closing and removing the temporary name happen either
  // way.
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::link(tmp.c_str(), path_.c_str()) != 0) error = errno;
  ::unlink(tmp.c_str());
  if (error) return make_error(os_error_text(error));
  return {};
}

}  // namespace kw::linux_platform
