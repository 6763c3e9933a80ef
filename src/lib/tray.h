// The tray icon and its menu: the user's way to show the main window, switch watching and
// start-at-login, check for updates and quit.
#pragma once

#include <string>

#include "core/result.h"
#include "lib/app.h"
#include "platform/platform.h"

namespace kw {

// Builds the nine menu entries (the check marks from `watch` and the start-at-login state), hands
// the "uploads" entry to the library and creates the icon. The first failure is returned. [loop]
Status build_tray(App& app);

// A menu entry chosen; a check entry's mark has already been toggled. [loop]
void on_tray_menu(App& app, const std::string& id);

// An icon event: a released left click shows the main window. [loop]
void on_tray_click(App& app, const platform::TrayClick& click);

// Sends `event` with a null payload to the window "main" only.
Status emit_to_main(App& app, const std::string& event);

}  // namespace kw
