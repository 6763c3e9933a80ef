// Creating the program's folders so that only the user can enter them, whatever the umask.
#pragma once

#include <string>

#include "core/result.h"

namespace kw {

inline constexpr unsigned kPrivateDirMode = 0700;

// Creates `dir` and the parents it lacks, each new one with kPrivateDirMode; folders that exist
// keep their mode. A failure gives the system's error text.
Status create_private_dirs(const std::string& dir);

// create_private_dirs of the folder that holds `path`.
Status create_private_parent_dirs(const std::string& path);

}  // namespace kw
