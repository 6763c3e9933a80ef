// When update checks run, what they keep and what they tell.
#pragma once

#include "lib/app.h"

namespace kw::updates {

// Detached task bodies.
void update_check_timer(App& app);
void background_update_check(App& app);
void tray_update_check(App& app);

}  // namespace kw::updates
