// GTK's native folder chooser (the desktop portal's where one runs).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kw::gtk_platform {

// [loop] Shows a folder chooser titled `title` and returns at once; `done` is called once on the
// loop thread with the chosen folder's path, or nullopt when the user cancelled or chose
// something that is not a local path.
void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done);

}  // namespace kw::gtk_platform
