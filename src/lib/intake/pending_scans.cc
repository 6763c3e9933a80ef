/*
 * Keeps finished scans in a locked queue until one call takes them all as JSON.
 */
#include "lib/intake/pending_scans.h"

#include <utility>
#include <vector>

#include "lib/intake/scan_result_json.h"

namespace kw::intake {

void queue_scan(AppState& state, const ScanResult& result) {
  auto scans = state.pending_scans.lock();
  scans->push_back(result);
}

std::string take_pending(AppState& state) {
  std::vector<ScanResult> taken;
  {
    // Only the swap needs the lock; writing the JSON happens after its release.
    auto queue = state.pending_scans.lock();
    taken.swap(*queue);
  }
  return write_scan_results(taken);
}

}  // namespace kw::intake
