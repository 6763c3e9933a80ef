// Whole-file reads and writes of the program's small stored files.
#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"

namespace kw {

// The most a stored file of the program may hold; a larger one is refused unread.
inline constexpr std::size_t kMaxStoredFileBytes = 4 * 1024 * 1024;

// The whole content of a regular file of at most kMaxStoredFileBytes, or the system's error
// text (also for a FIFO, a device or a folder at the path).
Result<std::string> read_file_bytes(const std::string& path);

// Replaces the content of the regular file at `path` with `bytes`; a file that is not there is
// created private (0600). Whatever else lies at the path (a FIFO, a device, a folder) is refused
// without waiting, with the system's error text.
Status write_file(const std::string& path, const std::string& bytes);

// Creates the folder that holds `path`, with its parents; each new folder is private (0700).
Status create_parent_dirs(const std::string& path);

Status remove_file(const std::string& path);

}  // namespace kw
