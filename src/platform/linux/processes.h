// Starting other programs without a shell: the desktop's opener for a folder, and an installer.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace kw::linux_platform {

// Starts `argv[0]` (searched on PATH when `search_path`) with `argv`, in a session of its own,
// and does not wait for it; the child is reaped in the background. Errors as system texts.
Status spawn_detached(const std::vector<std::string>& argv, bool search_path);

// Opens a folder in the desktop's file browser: xdg-open, or GIO's opener (gio open) where
// xdg-open is not installed.
Status open_in_file_browser(const std::string& path);

// Starts the installer at `program` (an absolute path, never searched) with `args`.
Status start_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace kw::linux_platform
