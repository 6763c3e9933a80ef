// The drive scans waiting for the pages: queued by the drive watcher, taken by `take_pending`.
#pragma once

#include <string>

#include "lib/app_state.h"
#include "lib/intake/scan_result.h"

namespace kw::intake {

// Appends a copy of `result` to the queue.
void queue_scan(AppState& state, const ScanResult& result);

// Empties the queue and writes what it held, oldest first, as one JSON array.
std::string take_pending(AppState& state);

}  // namespace kw::intake
