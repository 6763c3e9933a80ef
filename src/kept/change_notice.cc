#include "kept/change_notice.h"

namespace kw::kept {

nlohmann::json snapshot(App&) { return nlohmann::json::object(); }
void notify_changed(App&) {}

}  // namespace kw::kept
