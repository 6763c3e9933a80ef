#include "lib/setup.h"

#include <curl/curl.h>

#include <mutex>

#include "kept/change_notice.h"
#include "kept/library_file.h"
#include "kept/stored_tokens.h"
#include "kept/upload_worker.h"
#include "lib/intake/drive_watcher.h"
#include "lib/main_window.h"
#include "lib/settings.h"
#include "lib/thread_with_stack.h"
#include "lib/tray.h"
#include "lib/updates/update_flows.h"
#include "lib/window_state.h"

namespace kw {

bool started_hidden(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--hidden") return true;  // byte for byte: "--HIDDEN" and "--hidden2" do not match
  return false;
}

Status setup(App& app) {
  read_settings(app);

  // The TLS stack is set up once for the process; it serves the updater and the upload client.
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });

  kept::load_library(app);
  // The keyring may ask the user before it opens the tokens; the program answers meanwhile.
  (void)app.runtime.spawn_blocking([&app] { kept::open_stored_tokens(app); });
  if (auto tray = build_tray(app); !tray) return tray;
  kept::notify_changed(app);
  app.runtime.spawn([&app] { kept::upload_worker(app); });
  if (!started_hidden(app.args)) show_main_window(app);
  if (auto watcher =
          spawn_detached_thread(kDefaultThreadStack, [&app] { intake::watch_drives(app); });
      !watcher)
    return Error{"failed to spawn the drive-watch thread: " + watcher.error_text()};
  app.runtime.spawn([&app] { updates::update_check_timer(app); });
  return {};
}

void exit_app(App& app, int code) {
  // A state that cannot be written changes nothing for the user; the program ends either way.
  (void)save_window_state(app);
  app.platform.quit(code);
}

}  // namespace kw
