#include "core/aligned_buffer.h"

#include <unistd.h>

namespace kw {

std::size_t page_size() {
  static const std::size_t size = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p >= 4096 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return size;
}

}  // namespace kw
