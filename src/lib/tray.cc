/*
 * Puts the tray icon up and answers what the user does with it. build_tray describes the menu and
 * registers two callbacks, which bring menu choices to on_tray_menu and icon events to
 * on_tray_click. The entry ids are what ties the menu to its actions, so an id changed in
 * build_tray must change in on_tray_menu too.
 */
#include "lib/tray.h"

#include <cstdio>
#include <vector>

#include "lib/event_names.h"
#include "lib/main_window.h"
#include "lib/settings.h"
#include "lib/setup.h"
#include "lib/updates/update_flows.h"

namespace kw {

namespace {

using platform::MenuEntry;

MenuEntry plain(const char* id, const char* text) {
  return MenuEntry{MenuEntry::Kind::kPlain, id, text, false};
}
MenuEntry check(const char* id, const char* text, bool checked) {
  return MenuEntry{MenuEntry::Kind::kCheck, id, text, checked};
}
MenuEntry separator() {
  return MenuEntry{MenuEntry::Kind::kSeparator, "", "", false};
}

}  // namespace

Status build_tray(App& app) {
  const bool watch = app.state.watch.get();
  const auto autostart = app.platform.desktop().autostart_is_enabled();
  // A failed query shows the entry unchecked; it does not stop the tray from being built.
  const bool autostart_on = autostart.ok() && *autostart;

  std::vector<MenuEntry> menu = {
      plain("open", "Open KestrelWing"),
      plain("import", "Import from drive or folder\u2026"),
      plain("uploads", "No videos waiting to upload"),
      separator(),
      check("watch", "Watch for logger cards", watch),
      check("autostart", "Start with Windows", autostart_on),
      plain("update", "Check for updates"),
      separator(),
      plain("quit", "Quit"),
  };
  app.library.uploads_item.set(std::string("uploads"));

  // The icon is dereferenced below, so without one the program ends here with exit code 101.
  if (!app.context.default_icon) {
    std::fputs("fatal: app icon\n", stderr);
    app.platform.exit_now(101);
  }
  platform::TraySpec spec;
  spec.id = "tray";
  spec.icon = *app.context.default_icon;
  spec.tooltip = "KestrelWing";
  spec.menu = std::move(menu);
  spec.menu_on_left_click = false;
  // Both callbacks hold a reference to `app`, which must therefore outlive the icon.
  spec.on_menu = [&app](const std::string& id) { on_tray_menu(app, id); };
  spec.on_click = [&app](const platform::TrayClick& click) { on_tray_click(app, click); };
  return app.platform.tray().create_tray(std::move(spec));
}

void on_tray_menu(App& app, const std::string& id) {
  auto& tray = app.platform.tray();
  if (id == "open") {
    show_main_window(app);
  } else if (id == "import") {
    show_main_window(app);
    (void)emit_to_main(app, "import-pick");
  } else if (id == "uploads") {
    show_main_window(app);
    (void)emit_to_main(app, "open-uploads");
  } else if (id == "watch") {
    const auto mark = tray.is_checked("watch");
    // A mark that cannot be read counts as on, the same default that read_settings keeps.
    const bool on = mark.ok() ? *mark : true;
    // Stored, then written without the lock (as set_watch does): both run on the event-loop
    // thread, so the file follows the values in their order, and a slow write never holds up
    // the drive watcher.
    app.state.watch.set(on);
    save_settings(app, on);
  } else if (id == "autostart") {
    const auto mark = tray.is_checked("autostart");
    auto& desktop = app.platform.desktop();
    (void)(mark.ok() && *mark ? desktop.enable_autostart() : desktop.disable_autostart());
  } else if (id == "update") {
    // An update check blocks for its requests, so it runs as a task and the menu callback returns
    // at once.
    app.runtime.spawn([&app] { updates::tray_update_check(app); });
  } else if (id == "quit") {
    exit_app(app, 0);
  }
}

void on_tray_click(App& app, const platform::TrayClick& click) {
  if (click.button == platform::MouseButton::kLeft && click.phase == platform::ClickPhase::kUp)
    show_main_window(app);
}

Status emit_to_main(App& app, const std::string& event) {
  // A name that fails the check is returned as the error, and nothing is sent.
  if (auto ok = check_event_name(event); !ok) return ok;
  app.platform.emit(kMainWindow, event, nullptr);
  return {};
}

}  // namespace kw
