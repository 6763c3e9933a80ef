/*
 * Hides and brings back the main window instead of closing it: on_close_requested turns a close
 * into a hide, and show_main_window, also reached from on_second_instance, undoes it.
 */
#include "lib/main_window.h"

#include <chrono>

#include "lib/updates/update_flows.h"

namespace kw {

bool background_check_due(const std::optional<MonoTime>& last_check, MonoTime now) {
  return !last_check || now - *last_check > std::chrono::seconds(1800);
}

void show_main_window(App& app) {
  auto& windows = app.platform.windows();
  if (!windows.has_window(kMainWindow)) return;
  auto visible = windows.is_visible(kMainWindow);
  // Asked before the show below, which would make the window visible; a failed query counts as not
  // hidden and starts no check.
  if (visible.ok() && !*visible) {
    const auto last_check = app.state.last_update_check.get();
    if (background_check_due(last_check, app.clock.mono_now()))
      app.runtime.spawn([&app] { updates::background_update_check(app); });
  }
  (void)windows.show(kMainWindow);
  (void)windows.unminimize(kMainWindow);
  (void)windows.focus(kMainWindow);
}

void on_second_instance(App& app) {
  show_main_window(app);
}

bool on_close_requested(App& app, const std::string& label) {
  if (label != kMainWindow) return false;
  (void)app.platform.windows().hide(kMainWindow);
  return true;
}

}  // namespace kw
