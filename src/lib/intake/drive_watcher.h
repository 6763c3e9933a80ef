// The drive-watch thread: scans removable drives as they are inserted.
#pragma once

#include "lib/app.h"
#include "lib/intake/removable_drives.h"

namespace kw::intake {

inline constexpr double kDrivePollSeconds = 3;
inline constexpr double kDriveSettleSeconds = 2;

// The thread body; never returns. Drives present when it starts are known and never scanned
// while they stay inserted.
void watch_drives(App& app);

// One poll, after the pause: each drive missing from `known` is, when watching is on, given the
// settle pause and scanned; a result with files is queued and then sent to "main" as
// "drive-found". `known` becomes this poll's listing.
void poll_drives(App& app, KnownDrives& known);

}  // namespace kw::intake
