// The scan of a drive or folder: the walk, then ids for what it found.
#pragma once

#include <string>

#include "lib/app_state.h"
#include "lib/intake/scan_result.h"

namespace kw::intake {

// Walks `root` on the calling thread, sorts the logger files and videos found by mtime (equal
// times keep walk order) and registers them under consecutive fresh ids. Never fails: what
// cannot be read is left out. `root` of the result is the display text of `root`; `label` is
// passed through.
ScanResult scan_folder(AppState& state, const std::string& root, const std::string& label);

}  // namespace kw::intake
