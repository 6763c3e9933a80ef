// Folder picking: the user points the program at any card, drive or folder to scan.
#pragma once

#include <optional>

#include "lib/app.h"
#include "lib/intake/scan_result.h"

namespace kw::intake {

inline constexpr const char* kPickFolderTitle = "Pick the logger card, USB drive or folder";

// Shows the folder picker, waits for the user and scans the picked folder on the calling
// thread; nullopt when the picker was cancelled. The result is neither queued nor announced.
std::optional<ScanResult> pick_and_scan(App& app);

}  // namespace kw::intake
