// The commands that belong to the shell itself: notifications, the main window, the desktop
// information, start-at-login, the watch setting and the login token.
#include "core/text.h"
#include "lib/dispatcher.h"
#include "lib/login.h"
#include "lib/main_window.h"
#include "lib/settings.h"
#include "lib/updates/update_flows.h"

namespace kw {

namespace {

// Keys come out in byte order (nlohmann::json keeps objects sorted). One lock at a time, none
// during the start-at-login query.
Json desktop_info(App& app) {
  Json info = Json::object();
  info["version"] = app.context.identity.version_text;
  info["watch"] = app.state.watch.get();
  const auto autostart = app.platform.desktop().autostart_is_enabled();
  info["autostart"] = autostart.ok() && *autostart;
  {
    auto pending = app.state.pending_update.lock();
    info["update"] = *pending ? updates::update_notice((*pending)->description) : Json(nullptr);
  }
  info["kept"] = true;
  info["device"] = app.platform.desktop().device_name().value_or("this PC");
  return info;
}

}  // namespace

void register_shell_commands(CommandRegistry& r) {
  r.add("notify", [](App& app, Args& a) {
    const auto title = a.text("title");
    const auto body = a.text("body");
    (void)app.platform.desktop().notify(take_chars(title, 80), take_chars(body, 200));
    return Reply::json(nullptr);
  });
  r.add("show_main", [](App& app, Args&) {
    show_main_window(app);
    if (app.platform.windows().has_window(kMainWindow))
      (void)app.platform.windows().request_attention(kMainWindow);
    return Reply::json(nullptr);
  });
  r.add("desktop_info", [](App& app, Args&) { return Reply::json(desktop_info(app)); });
  r.add("set_autostart", [](App& app, Args& a) {
    const bool on = a.boolean("on");
    auto& desktop = app.platform.desktop();
    const Status s = on ? desktop.enable_autostart() : desktop.disable_autostart();
    return s.ok() ? Reply::json(nullptr) : Reply::fail(s.error_text());
  });
  r.add("set_watch", [](App& app, Args& a) {
    set_watch(app, a.boolean("on"));
    return Reply::json(nullptr);
  });
  r.add("save_login", [](App& app, Args& a) {
    save_login(app, a.opt_text("token"));
    return Reply::json(nullptr);
  });
  r.add("load_login", [](App& app, Args&) {
    auto token = load_login(app);
    return Reply::json(token ? Json(*token) : Json(nullptr));
  });
}

}  // namespace kw
