// The real Linux shell: GTK 3 windows holding WebKitGTK web views, the GLib main loop, the page
// bridge, custom schemes and the loopback video server. Created on the thread that then runs the
// loop (the process's main thread).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/gtk/loopback_server.h"
#include "platform/gtk/page_bridge.h"
#include "platform/gtk/views.h"
#include "platform/platform.h"

namespace kw::gtk_platform {

struct GtkOptions {
  std::string service_origin;  // the origin this run works against; the pages are told it
  std::string identifier;      // names the folders of the pages' cookies and storage
  bool page_console = false;   // the pages' console messages on standard output (test builds)
};

// The origin of the program's own pages.
inline constexpr const char* kLocalScheme = "kwapp";
// Has to stay kLocalScheme followed by "://localhost": the two constants are separate literals, so
// a change to one must be made in the other too.
inline constexpr const char* kLocalOrigin = "kwapp://localhost";

// Windows is a private base, so code outside the class cannot convert a GtkPlatform to it and
// reaches the window methods only through windows().
class GtkPlatform final : public platform::Platform, private platform::Windows {
 public:
  explicit GtkPlatform(GtkOptions options);
  ~GtkPlatform() override;
  // The deleted copy also rules out moving, so the address stays valid for callbacks that hold the
  // object as a bare pointer.
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  // ---- platform::Platform ---------------------------------------------------------------------
  int run_loop(std::function<void()> ready) override;
  void post(std::function<void()> fn) override;
  void post_and_wait(std::function<void()> fn) override;
  bool on_loop_thread() override;
  void quit(int code) override;
  // The compiler drops whatever follows a call to this, so an implementation that returned would
  // be undefined behaviour.
  [[noreturn]] void exit_now(int code) override;
  void set_invoke_handler(std::function<void(platform::Invocation)> handler) override;
  void emit(const std::string& target, const std::string& event,
            const platform::Json& payload) override;
  void emit_json_text(const std::string& target, const std::string& event,
                      const std::string& payload_json) override;
  std::string local_url(const std::string& path) override;
  void register_scheme(const std::string& scheme, platform::SchemeHandler handler) override;
  platform::Windows& windows() override { return *this; }
  platform::Tray& tray() override;
  platform::Desktop& desktop() override;

 private:
  // ---- platform::Windows ----------------------------------------------------------------------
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
  Status close(const std::string& label) override;
  std::vector<platform::Rect> monitors() override;
  // Three outcomes: an error, success without a placement, and success with one. Check the Result
  // before looking into the optional.
  Result<std::optional<platform::Placement>> shown_placement(const std::string& label) override;
  void set_close_hook(std::function<bool(const std::string& label)> hook) override;

  struct SchemeEntry;
  Result<View*> find(const std::string& label);
  // The value is a set of bits: maximized (4) and full screen (16) together give 20, so test with
  // & and not ==.
  Result<GdkWindowState> window_state(const std::string& label);
  platform::Placement placement_now(View& v);
  // WebKit keeps the load pending until the request is finished with a response or an error, so
  // every path has to end in one of them.
  void serve_local_page(WebKitURISchemeRequest* request);
  // GTK calls plain C functions, hence static with the object passed as `self`. Returning TRUE
  // keeps the window; FALSE lets GTK destroy it.
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  // Runs several times for one load (started, perhaps redirected, committed, finished), so `event`
  // must be checked.
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self);

  GtkOptions options_;
  // A default-constructed id matches no running thread, so comparisons fail until this is set.
  std::thread::id loop_thread_;
  int exit_code_ = 0;
  WebKitWebContext* context_ = nullptr;
  // Declared before bridge_ because PageBridge keeps a reference to its view table: members are
  // destroyed in reverse order, so the table outlives the bridge.
  ViewTable views_;
  std::unique_ptr<PageBridge> bridge_;
  // Its addresses carry port 0 until start() has succeeded. Its destructor only shuts the
  // listening socket; detached connection threads may still call the handler afterwards, so what
  // the handler captures must outlive them.
  LoopbackServer loopback_;
  std::string world_script_;
  // Calling an empty std::function throws, so test it before use.
  std::function<bool(const std::string&)> close_hook_;
  std::unique_ptr<platform::Tray> tray_;
  std::unique_ptr<platform::Desktop> desktop_;
};

}  // namespace kw::gtk_platform
