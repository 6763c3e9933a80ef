// The application icon, from the PNG files of icons/ embedded at build time.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace kw::gtk_platform {

// The standard-size (32 × 32) icon as RGBA pixels; nullopt when it cannot be decoded. [any]
std::optional<platform::Icon> load_app_icon();

// Sets the icon that windows without their own get. [loop]
void set_default_window_icon();

}  // namespace kw::gtk_platform
