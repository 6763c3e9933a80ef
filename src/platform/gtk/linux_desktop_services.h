// The GLib/GTK half of the Linux desktop: fills linux_platform::GuiServices with D-Bus
// notifications, GTK's folder chooser and the Secret Service key store. The shell adds the
// application icon and hands the result to linux_platform::LinuxDesktop.
#pragma once

#include <string>

#include "platform/linux/desktop.h"

namespace kw::gtk_platform {

linux_platform::GuiServices make_gui_services(const std::string& identifier,
                                              const std::string& app_name);

}  // namespace kw::gtk_platform
