#include "lib/intake/drive_watcher.h"

namespace kw::intake {

void watch_drives(App&) {}

}  // namespace kw::intake
