// The logger-file probe behind `file_info`: the SHA-256 of a file and its XRK header tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"
#include "lib/intake/read_ahead.h"
#include "platform/platform.h"

namespace kw::intake {

// Files above this size are refused; a file of exactly this size is still probed.
inline constexpr std::uint64_t kMaxLoggerFileSize = 314'572'800;
inline constexpr const char* kFileTooLargeText = "File too large for a logger file.";
inline constexpr const char* kFileChangedText = "The file changed while it was read.";
// The probe reads this many bytes at a time.
inline constexpr std::size_t kProbeBlock = 1 << 20;

// {"logger": {"date","driver","time","track","vehicle"} or null, "sha256": "…"}, or the
// system's error text. Blocks for the whole read; run it on the blocking pool. The file is read
// once, in blocks of `block_size` bytes (the first read takes at least the marker's bytes), and
// a regular file only as far as its length when opened: bytes appended meanwhile are not part of
// the answer. A marked file that ends early gives kFileChangedText when a tag's text ran past its
// new end.
Result<platform::Json> probe_logger(const std::string& path, std::size_t block_size = kProbeBlock);

// The probe's reads (see BlockRead): called from one thread at a time, not necessarily the
// caller's.
using ProbeRead = BlockRead;

// What probe_logger does once the file is open, over the bytes `read` gives in order: at most
// `length` of them, the length known before reading. Every read's destination starts on a page
// boundary, whatever the tag search carries over from the block before.
Result<platform::Json> probe_logger_from(const ProbeRead& read, std::uint64_t length,
                                         std::size_t block_size = kProbeBlock);

}  // namespace kw::intake
