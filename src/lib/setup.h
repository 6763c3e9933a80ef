// The start-up hook: runs once on the event-loop thread after "main" exists, and the orderly exit.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "lib/app.h"

namespace kw {

// Whether one of the process's arguments (the program path included) is exactly "--hidden".
bool started_hidden(const std::vector<std::string>& args);

// Settings, the library, the tray, the first change notice, the upload worker, the main window
// unless started hidden, the drive watcher and the update timer, in this order. Only the tray can
// fail; then nothing after it has started. [loop]
Status setup(App& app);

// The orderly end (the tray's "Quit"): saves the window state of every window, then ends the
// event loop with `code`. [loop]
void exit_app(App& app, int code);

}  // namespace kw
