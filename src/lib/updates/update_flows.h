// When update checks run, what they keep and what they tell.
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "lib/app.h"
#include "lib/updates/pending_update.h"

namespace kw::updates {

inline constexpr const char* kUpToDateTitle = "KestrelWing is up to date";
inline constexpr const char* kCheckFailedTitle = "Update check failed";
inline constexpr const char* kUpdateReadyEvent = "update-ready";
inline constexpr const char* kNoUpdateText = "No update downloaded.";
inline constexpr double kFirstCheckSecs = 20;
inline constexpr double kCheckPeriodSecs = 21600;

// {"notes": text or null, "version": text}, keys in byte order.
nlohmann::json update_notice(const UpdateDescription& update);

// One check: true when an update is downloaded and waits in `pending_update`, false when there is
// no newer version. `notify_up_to_date` shows "KestrelWing is up to date" when there is none.
// Runs inside a task of the run time; blocks for the requests.
Result<bool> run_update_check(App& app, bool notify_up_to_date);

// Detached task bodies.
void update_check_timer(App& app);  // never returns
void background_update_check(App& app);
void tray_update_check(App& app);

// Takes the waiting update out, verifies it again and starts its installer. Does not return when
// the installer started (the process ends with code 0). [loop]
Status install_update(App& app);

}  // namespace kw::updates
