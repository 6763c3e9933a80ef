// The library snapshot the pages see, and the notice sent after every library change.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace kw::kept {

nlohmann::json snapshot(App& app);
void notify_changed(App& app);

}  // namespace kw::kept
