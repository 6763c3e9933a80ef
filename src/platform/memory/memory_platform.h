// An in-memory platform: windows, tray, notifications and the rest are plain records, and every
// action is reported to an observer. Unit tests and kw-harness run the whole program on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kw::memory {

using platform::Json;

struct WindowRecord {
  std::string label;
  std::string url;
  std::string title;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool focused = false;
  platform::Point position;
  platform::Size inner_size;
  double scale = 1.0;
  int attention_requests = 0;
  // What the desktop remembers of the window from before it was maximized or made full screen;
  // none: the current position and size.
  std::optional<platform::Rect> normal_geometry;
};

struct EmittedEvent {
  std::string target;  // "*" or a label
  std::string event;
  Json payload;
  std::string payload_text;  // the exact JSON text, when the payload was sent as text
};

struct Notification {
  std::string title;
  std::string body;
};

struct InstallerStart {
  std::string program;
  std::vector<std::string> args;
};

// What the platform reports as it happens (kw-harness turns these into its output lines).
struct Observer {
  std::function<void(const EmittedEvent&)> on_event;
  std::function<void(const Notification&)> on_notification;
  std::function<void(const std::string& id, const std::string& text)> on_tray_text;
  std::function<void(const std::string& label, const std::string& op)> on_window_op;
  std::function<void(int code)> on_exit;                    // before the process ends by exit_now
  std::function<void(const InstallerStart&)> on_installer;  // an installer was started
};

class MemoryPlatform final : public platform::Platform,
                             private platform::Windows,
                             private platform::Tray,
                             private platform::Desktop {
 public:
  MemoryPlatform();
  ~MemoryPlatform() override;

  // ---- Set-up by the test or the harness (any thread) ------------------------------------------
  void set_observer(Observer o);
  void set_config_base_dir(std::optional<std::string> dir);
  // The program's configuration folder itself (kw-harness --config-dir); beats the base folder.
  void set_config_dir(std::optional<std::string> dir);
  void set_documents_dir(std::optional<std::string> dir);
  void set_device_name(std::optional<std::string> name);
  void set_env(const std::string& name, std::optional<std::string> value);
  void set_disks(std::vector<platform::Disk> disks);
  void set_next_pick(std::optional<std::string> path);  // the folder picker's next answer
  void set_autostart_fails(bool fails);
  void set_notifications_fail(bool fails);
  // While set, protecting and unprotecting data fail (a locked or absent keyring).
  void set_protection_fails(bool fails);
  // While set, protecting and unprotecting wait until it is cleared, as while the keyring asks
  // the user for a password; then they succeed or fail as set_protection_fails says.
  void set_protection_blocks(bool blocks);
  void set_icon(std::optional<platform::Icon> icon);
  void set_monitors(std::vector<platform::Rect> monitors);
  void set_tray_fails(bool fails);
  void set_installer_fails(std::optional<std::string> error);
  // When a second start's process would be told kSecondary (a primary instance is running).
  void set_is_second_instance(bool second);
  // The start-at-login entry as the user left it before the program starts.
  void set_autostart_enabled(bool enabled);
  // What the user does to a window by hand (move, resize, minimize): edits its record directly.
  void update_window(const std::string& label, const std::function<void(WindowRecord&)>& change);

  // ---- Simulations (any thread; they run on the event-loop thread and wait)
  // ----------------------
  void invoke(platform::Invocation inv);
  // A tray menu entry chosen (a check entry toggles its mark first) or the icon clicked.
  void tray_menu(const std::string& id);
  void tray_click(platform::TrayClick click);
  // The user asks to close a window.
  void request_close(const std::string& label);
  // A second start of the program; its arguments and working folder are not handed over, as on
  // the real desktop.
  void second_instance(const std::vector<std::string>& args, const std::string& cwd);
  // A request of a registered custom scheme; the answer comes through `respond`.
  void scheme_request(const std::string& scheme, platform::SchemeRequest req,
                      platform::SchemeResponder respond);

  // ---- Observation (any thread) -----------------------------------------------------------------
  std::vector<WindowRecord> window_records();
  std::optional<WindowRecord> window_record(const std::string& label);
  std::vector<platform::MenuEntry> tray_entries();
  bool tray_created();
  std::optional<platform::TraySpec> tray_spec();  // as created, with the current marks and texts
  std::vector<EmittedEvent> events();
  std::vector<Notification> notifications();
  std::vector<InstallerStart> installer_starts();
  std::vector<std::string> opened_folders();
  bool autostart_enabled();
  std::optional<std::string> last_pick_title();
  // Calls of protect and unprotect waiting right now for set_protection_blocks(false).
  int protection_waiters();
  Json state_json();  // the "state" simulation's answer

  // Runs the loop on a thread of its own (for unit tests that do not call run_loop themselves).
  void start_loop_thread();
  void stop_loop_thread();

  // ---- platform::Platform ---------------------------------------------------------------------
  int run_loop(std::function<void()> ready) override;
  void post(std::function<void()> fn) override;
  void post_and_wait(std::function<void()> fn) override;
  bool on_loop_thread() override;
  void quit(int code) override;
  [[noreturn]] void exit_now(int code) override;
  void set_invoke_handler(std::function<void(platform::Invocation)> handler) override;
  void emit(const std::string& target, const std::string& event, const Json& payload) override;
  void emit_json_text(const std::string& target, const std::string& event,
                      const std::string& payload_json) override;
  std::string local_url(const std::string& path) override;
  void register_scheme(const std::string& scheme, platform::SchemeHandler handler) override;
  platform::Windows& windows() override { return *this; }
  platform::Tray& tray() override { return *this; }
  platform::Desktop& desktop() override { return *this; }

 private:
  // platform::Windows
  Status create_window(const platform::WindowSpec& spec) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> list_windows() override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_minimized(const std::string& label) override;
  Result<bool> is_maximized(const std::string& label) override;
  Result<bool> is_fullscreen(const std::string& label) override;
  Result<bool> is_decorated(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status maximize(const std::string& label) override;
  Status request_attention(const std::string& label) override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status set_position(const std::string& label, platform::Point p) override;
  Status set_size(const std::string& label, platform::Size s) override;
  Status set_fullscreen(const std::string& label, bool on) override;
  Status set_decorations(const std::string& label, bool on) override;
  Result<platform::Point> outer_position(const std::string& label) override;
  Result<platform::Size> inner_size(const std::string& label) override;
  Result<std::optional<platform::Placement>> shown_placement(const std::string& label) override;
  Status close(const std::string& label) override;
  std::vector<platform::Rect> monitors() override;
  void set_close_hook(std::function<bool(const std::string& label)> hook) override;

  // platform::Tray
  Status create_tray(platform::TraySpec spec) override;
  Result<bool> is_checked(const std::string& entry_id) override;
  Status set_text(const std::string& entry_id, const std::string& text) override;

  // platform::Desktop
  Status notify(const std::string& title, const std::string& body) override;
  std::optional<std::string> pick_folder(const std::string& title) override;
  Result<bool> autostart_is_enabled() override;
  Status enable_autostart() override;
  Status disable_autostart() override;
  platform::InstanceRole claim_single_instance(const std::string& identifier,
                                               std::function<void()> on_second) override;
  Result<platform::Bytes> protect(const platform::Bytes& plain) override;
  Result<platform::Bytes> unprotect(const platform::Bytes& sealed) override;
  std::vector<platform::Disk> list_disks() override;
  std::optional<std::string> config_base_dir() override;
  std::optional<std::string> app_config_dir(const std::string& identifier) override;
  std::optional<std::string> documents_dir() override;
  std::optional<std::string> device_name() override;
  std::optional<std::string> env(const std::string& name) override;
  Status open_folder(const std::string& path) override;
  Status start_installer(const std::string& program, const std::vector<std::string>& args) override;
  std::optional<platform::Icon> app_icon() override;

  // Waits while the protection blocks, then whether it fails.
  bool protection_failing();
  void record_event(const EmittedEvent& e);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kw::memory
