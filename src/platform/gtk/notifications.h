// System notifications through org.freedesktop.Notifications on the session bus.
#pragma once

#include <string>

#include "core/result.h"

namespace kw::gtk_platform {

// Shows one notification with `title` and `body` from `app_name`. No notification server, or no
// session bus, gives an error and shows nothing; callers treat it as fire-and-forget.
Status send_notification(const std::string& app_name, const std::string& title,
                         const std::string& body);

}  // namespace kw::gtk_platform
