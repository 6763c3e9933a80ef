// The drive-watch thread: scans removable drives as they are inserted.
#pragma once

#include "lib/app.h"

namespace kw::intake {

// The thread body; never returns.
void watch_drives(App& app);

}  // namespace kw::intake
