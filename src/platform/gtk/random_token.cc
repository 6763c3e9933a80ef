/*
 * Draws bytes from the kernel and writes each as two hex digits, high half first, so 16 bytes give
 * 32 characters.
 */
#include "platform/gtk/random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace kw::gtk_platform {

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    // A call may return fewer bytes than asked for, so the next one continues after those already
    // received.
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace kw::gtk_platform
