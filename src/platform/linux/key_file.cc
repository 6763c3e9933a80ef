#include "platform/linux/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/private_dirs.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace kw::linux_platform {

KeyFileStore::KeyFileStore(std::string path) : path_(std::move(path)) {}

Result<std::optional<Bytes>> KeyFileStore::load() {
  if (path_.empty()) return make_error("No configuration folder for the data key");
  // A link is never followed to a key; a FIFO or a device is refused without waiting.
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) {
    if (errno == ENOENT) return std::optional<Bytes>();
    return make_error(os_error_text(errno));
  }
  if (auto regular = require_regular_file(fd); !regular) return regular.error();
  Bytes key(kDataKeySize + 1);
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != kDataKeySize) return make_error("The data key file is damaged");
  key.resize(kDataKeySize);
  return std::optional<Bytes>(std::move(key));
}

Status KeyFileStore::store(const Bytes& key) {
  if (path_.empty()) return make_error("No configuration folder for the data key");
  auto slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = create_private_dirs(path_.substr(0, slash)); !made) return made;
  }
  // Written whole under a temporary name of its own, then linked to its real name: a crash
  // leaves no half key behind, and link() refuses to replace a key that another start wrote
  // meanwhile.
  auto tmp = create_private_file_named(path_ + ".", ".new");
  if (!tmp) return tmp.error();
  int error = write_all(tmp->fd.get(), {reinterpret_cast<const char*>(key.data()), key.size()});
  if (!error && ::fsync(tmp->fd.get()) != 0) error = errno;
  if (const int e = tmp->fd.close(); e != 0 && !error) error = e;
  if (!error && ::link(tmp->path.c_str(), path_.c_str()) != 0) error = errno;
  ::unlink(tmp->path.c_str());
  if (error) return make_error(os_error_text(error));
  return {};
}

}  // namespace kw::linux_platform
