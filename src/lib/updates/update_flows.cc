/*
 * Drives an update from the check to the start of its installer. run_update_check fetches the
 * manifest, downloads the package, verifies its signature and only then stores both in
 * pending_update, the state shared with install_update. The timer, background and tray functions
 * wrap that one check and differ in when it runs and whom they tell. install_update later takes
 * the stored update out.
 */
#include "lib/updates/update_flows.h"

#include <optional>
#include <utility>

#include "lib/updates/updater.h"

namespace kw::updates {

namespace {

// Sleeps on the blocking pool, so that a long wait holds no worker thread of the run time.
void wait_secs(App& app, double secs) {
  auto done = app.runtime.spawn_blocking([&app, secs] { app.clock.sleep_for(seconds(secs)); });
  (void)await_job(done);
}

}  // namespace

nlohmann::json update_notice(const UpdateDescription& update) {
  nlohmann::json notice = nlohmann::json::object();
  notice["notes"] = update.notes ? nlohmann::json(*update.notes) : nlohmann::json(nullptr);
  notice["version"] = update.version;
  return notice;
}

Result<bool> run_update_check(App& app, bool notify_up_to_date) {
  // The time is stamped before any work, so failed checks and those cut short by a held update
  // count too.
  app.state.last_update_check.set(app.clock.mono_now());
  // A held update ends every check at once: nothing is asked until it is installed.
  if (auto held = app.state.pending_update.lock(); held->has_value()) return true;

  auto updater = build_updater(app);
  if (!updater) return Error{updater_error_text(updater.error())};
  auto info = fetch_update_info(*updater);
  if (!info) return Error{updater_error_text(info.error())};
  if (!*info) {
    if (notify_up_to_date)
      (void)app.platform.desktop().notify(kUpToDateTitle,
                                          "Version " + app.context.identity.version_text);
    return false;
  }

  UpdateDescription update = std::move(**info);
  auto package = download_update(*updater, update);
  if (!package) return Error{updater_error_text(package.error())};
  if (auto s = verify_update_signature(updater->pubkey, update, *package); !s)
    return Error{updater_error_text(s.error())};

  // Built first because the next line moves update away. The event goes out last, so that a page
  // reacting to it finds the update already stored.
  const nlohmann::json notice = update_notice(update);
  app.state.pending_update.set(PendingUpdate{std::move(update), std::move(*package)});
  app.platform.emit("main", kUpdateReadyEvent, notice);
  return true;
}

void tray_update_check(App& app) {
  auto result = run_update_check(app, true);
  if (!result) (void)app.platform.desktop().notify(kCheckFailedTitle, result.error_text());
}

void background_update_check(App& app) {
  (void)run_update_check(app, false);
}

void update_check_timer(App& app) {
  wait_secs(app, kFirstCheckSecs);
  // A failed check is dropped silently, and the next one follows after the usual period.
  while (true) {
    (void)run_update_check(app, false);
    wait_secs(app, kCheckPeriodSecs);
  }
}

Status install_update(App& app) {
  std::optional<PendingUpdate> held;
  {
    auto pending = app.state.pending_update.lock();
    // Taking the update out under the lock means that a second call finds nothing to install. It
    // is not put back if a later step fails, so another check must download it again.
    held = std::exchange(*pending, std::nullopt);
  }
  if (!held) return Error{kNoUpdateText};
  if (auto s =
          verify_update_signature(app.context.updater.pubkey, held->description, held->package);
      !s)
    return Error{updater_error_text(s.error())};
  return apply_update_package(app.platform, held->description, held->package);
}

}  // namespace kw::updates
