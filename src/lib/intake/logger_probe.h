// The logger-file probe behind `file_info`: the SHA-256 of a file and its XRK header tags.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/platform.h"

namespace kw::intake {

// Files above this size are refused; a file of exactly this size is still probed.
inline constexpr std::uint64_t kMaxLoggerFileSize = 314'572'800;
inline constexpr const char* kFileTooLargeText = "File too large for a logger file.";

// {"logger": {"date","driver","time","track","vehicle"} or null, "sha256": "…"}, or the
// system's error text. Blocks for the whole read; run it on the blocking pool. Only a file that
// carries the logger marker is held in memory whole (its tags may lie anywhere in it); any other
// file is hashed as it streams by.
Result<platform::Json> probe_logger(const std::string& path);

}  // namespace kw::intake
