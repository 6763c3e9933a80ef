// Reading a byte range of a file: `read_chunk` and the uploader's chunk reads.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/platform.h"

namespace kw::intake {

// Up to `len` bytes from `offset`: fewer when the file ends first, none at or past its end.
// Short reads are repeated. A failure gives the system's error text ("… (os error N)") and
// drops what was read. Blocks; run it on the blocking pool. The whole `len` is reserved before
// reading, so callers bound it.
Result<platform::Bytes> read_file_range(const std::string& path, std::uint64_t offset,
                                        std::uint64_t len);

// The same on a file that is already open; `fd` stays open.
Result<platform::Bytes> read_fd_range(int fd, std::uint64_t offset, std::uint64_t len);

}  // namespace kw::intake
