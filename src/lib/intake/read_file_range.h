// Reading a byte range of a file: `read_chunk` and the uploader's chunk reads.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/platform.h"

namespace kw::intake {

// The most one read returns, whatever length is asked.
inline constexpr std::uint64_t kMaxRangeBytes = 33'554'432;

// Up to `len` bytes (at most kMaxRangeBytes) from `offset`: fewer when the file ends first, none
// at or past its end, never more, also when the file grows while it is read. Short reads are
// repeated. Anything but a regular file is refused. A failure gives the system's error text
// ("… (os error N)") and drops what was read. Blocks; run it on the blocking pool.
Result<platform::Bytes> read_file_range(const std::string& path, std::uint64_t offset,
                                        std::uint64_t len);

// The same on a file that is already open; `fd` stays open.
Result<platform::Bytes> read_fd_range(int fd, std::uint64_t offset, std::uint64_t len);

}  // namespace kw::intake
