// Whole-file reads and writes of the program's small stored files.
#pragma once

#include <string>

#include "core/result.h"

namespace kw {

// The whole content of a file, or the system's error text.
Result<std::string> read_file_bytes(const std::string& path);

// Creates or truncates the file, then writes all of `bytes`.
Status write_file(const std::string& path, const std::string& bytes);

// Creates the folder that holds `path`, with its parents.
Status create_parent_dirs(const std::string& path);

Status remove_file(const std::string& path);

}  // namespace kw
