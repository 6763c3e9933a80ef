#include "lib/updates/update_flows.h"

namespace kw::updates {

void update_check_timer(App&) {}
void background_update_check(App&) {}
void tray_update_check(App&) {}

}  // namespace kw::updates
