// The scanned-file registry: file ids handed to the pages, and the paths behind them.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "lib/app_state.h"

namespace kw::intake {

inline constexpr const char* kUnknownFileText = "Unknown file. Plug the drive in again.";

// A copy of the path registered under `id`, or kUnknownFileText. The file itself is not touched.
Result<std::string> lookup_scanned_file(AppState& state, std::uint32_t id);

}  // namespace kw::intake
