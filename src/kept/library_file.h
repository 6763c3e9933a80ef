// The library file "kept-videos.json" and the shared library operations.
#pragma once

#include "lib/app.h"

namespace kw::kept {

void load_library(App& app);
void save_library(App& app);

}  // namespace kw::kept
