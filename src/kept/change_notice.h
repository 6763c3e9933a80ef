// The library snapshot the pages see, and the notice sent after every library change.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kept/library.h"
#include "lib/app.h"

namespace kw::kept {

// The LibrarySnapshot: "folder", "force", "free", "items" (KeptViews), "prefs", "status".
nlohmann::json snapshot(App& app);

// Rewrites the tray's waiting-uploads line (on the event-loop thread, with no library lock held)
// and sends "kept-changed" with a fresh snapshot to every page.
void notify_changed(App& app);

// The text of the tray entry "uploads" for these records.
std::string waiting_uploads_line(const std::vector<Kept>& items);

}  // namespace kw::kept
