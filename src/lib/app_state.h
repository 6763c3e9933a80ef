// The shell's shared state: one value per process, every field behind its own mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/guarded.h"
#include "lib/intake/scan_result.h"
#include "lib/updates/pending_update.h"

namespace kw {

struct AppState {
  Guarded<std::vector<intake::ScanResult>> pending_scans;
  Guarded<std::unordered_map<std::uint32_t, std::string>> scanned_files;
  Guarded<std::uint32_t> next_file_id{0};
  Guarded<std::optional<updates::PendingUpdate>> pending_update;
  Guarded<std::optional<MonoTime>> last_update_check;
  Guarded<bool> watch{false};
};

}  // namespace kw
