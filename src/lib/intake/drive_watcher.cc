#include "lib/intake/drive_watcher.h"

#include "lib/intake/folder_scanner.h"
#include "lib/intake/pending_scans.h"
#include "lib/intake/scan_result_json.h"

namespace kw::intake {

void poll_drives(App& app, KnownDrives& known) {
  const auto drives = list_removable_drives(app.platform.desktop());
  KnownDrives now = known_drives(drives);
  // One reading for the whole pass; a change takes effect at the next poll.
  const bool watch = app.state.watch.get();
  for (const auto& drive : drives) {
    if (known.count(mount_key(drive.mount)) || !watch) continue;
    app.clock.sleep_for(seconds(kDriveSettleSeconds));
    ScanResult result = scan_folder(app.state, drive.mount, drive_label(drive));
    if (result.files.empty()) continue;
    queue_scan(app.state, result);
    // Sent only once queued, so a page reacting to it finds it with take_pending.
    app.platform.emit_json_text("main", "drive-found", write_scan_result(result));
  }
  known = std::move(now);
}

void watch_drives(App& app) {
  KnownDrives known = known_drives(list_removable_drives(app.platform.desktop()));
  for (;;) {
    app.clock.sleep_for(seconds(kDrivePollSeconds));
    poll_drives(app, known);
  }
}

}  // namespace kw::intake
