#include "lib/files.h"

#include <unistd.h>

#include <cerrno>

#include "core/private_dirs.h"
#include "core/regular_file.h"
#include "core/text.h"

namespace kw {

Result<std::string> read_file_bytes(const std::string& path) {
  return read_small_regular_file(path, kMaxStoredFileBytes);
}

Status write_file(const std::string& path, const std::string& bytes) {
  return write_regular_file(path, bytes);
}

Status create_parent_dirs(const std::string& path) {
  return create_private_parent_dirs(path);
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Error{os_error_text(errno)};
  return {};
}

}  // namespace kw
