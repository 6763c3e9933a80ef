// Opening a file the program reads, so that whatever lies at the path (a FIFO, a device, a
// folder) can neither block the open nor feed an endless read.
#pragma once

#include <string>

#include "core/result.h"
#include "core/unique_fd.h"

namespace kw {

// Opens `path` for reading (links followed) without waiting for a writer (O_NONBLOCK): a first
// step, to be followed by require_regular_file before anything is read.
Result<UniqueFd> open_for_reading(const std::string& path, int* error_code = nullptr);

// Refuses a descriptor that is no regular file (a folder is EISDIR, any other kind EINVAL) and
// makes it blocking again.
Status require_regular_file(const UniqueFd& fd, int* error_code = nullptr);

// Opens `path` for reading (links followed) without waiting for a writer, and keeps it only when
// it is a regular file; the descriptor is then blocking again. A failure gives the system's
// error text ("… (os error N)"): a folder is EISDIR, any other kind of file EINVAL. With
// `error_code`, the errno of a failure is stored there too.
Result<UniqueFd> open_regular_file(const std::string& path, int* error_code = nullptr);

// The whole content of a regular file of at most `max_bytes` bytes; past that, the error text
// of EFBIG. Meant for the small stored files.
Result<std::string> read_small_regular_file(const std::string& path, std::size_t max_bytes,
                                            int* error_code = nullptr);

}  // namespace kw
