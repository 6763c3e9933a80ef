// Small whole-file helpers for the Linux facilities, with errors as system texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/result.h"

namespace kw::linux_platform {

// The most a file of the desktop's own (a start-at-login entry, a mount table) may hold.
inline constexpr std::size_t kMaxSmallFileBytes = 1024 * 1024;

// The whole file, read as the program's own files are (a FIFO, a device or a folder at the path
// is refused without waiting, and no more than `max_bytes` is read); nullopt when it does not
// exist.
Result<std::optional<std::string>> read_small_file(const std::string& path,
                                                   std::size_t max_bytes = kMaxSmallFileBytes);

// Sends all `n` bytes on a connected socket (no SIGPIPE); false when the peer is gone.
bool send_all(int fd, const char* p, std::size_t n);

}  // namespace kw::linux_platform
