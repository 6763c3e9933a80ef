/*
 * Runs the program's windows, page bridge, URI schemes, tray and desktop services on one GTK main
 * loop, with a GtkWindow and a WebKit view for each window. The constructor prepares GTK, the
 * shared web context and the loopback server; create_window then puts a View into views_, where
 * later calls look it up by label. Other threads get in through post, which queues work on the
 * loop, or post_and_wait, which also blocks until it has run. Scheme answers take the same way
 * back, so WebKit is touched on the loop thread. A user's close passes through on_delete, which
 * may keep the window; on_destroy drops the View of one that goes.
 */
#include "platform/gtk/gtk_platform.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>

#include "kw/build_config.h"
#include "manifest/asset_origin.h"
#include "manifest/assets.h"
#include "platform/gtk/app_icon.h"
#include "platform/gtk/linux_desktop_services.h"
#include "platform/gtk/local_file_guard.h"
#include "platform/gtk/page_scripts.h"
#include "platform/gtk/scheme_requests.h"
#include "platform/gtk/tray_sni.h"
#include "platform/linux/desktop.h"

namespace kw::gtk_platform {

namespace {

using platform::Json;

// A GLib source carries a single pointer, so the closure is boxed on the heap: post makes the box
// and delete_posted frees it.
struct Posted {
  std::function<void()> fn;
};

// Returning G_SOURCE_REMOVE makes the source fire once; GLib then calls delete_posted on the same
// pointer, so the box must not be deleted here.
gboolean run_posted(gpointer data) {
  static_cast<Posted*>(data)->fn();
  return G_SOURCE_REMOVE;
}

// The destroy notify of the source: the closure and all it captured are freed here, also when the
// source is removed without having run.
void delete_posted(gpointer data) {
  delete static_cast<Posted*>(data);
}

Error no_window(const std::string& label) {
  return make_error("No window labelled " + label);
}

// At least 1, because set_position and set_size divide by it.
int scale_of(GtkWindow* w) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}

// Invalid UTF-8 in a string becomes the replacement character; the library's default would throw
// instead. The indent of -1 keeps the text on one line.
std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The largest monitor's work area, logical pixels. A window is never made larger: it would show
// nothing more, and where no window manager shrinks it to the screen, a window of GTK's largest
// size (32767 pixels square) costs the X server and the web process gigabytes.
GdkRectangle largest_work_area() {
  // An empty start lets the first monitor with a real area win. Without a display the loop does
  // not run, and the empty rectangle leads to the fallback below.
  GdkRectangle best{0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    // Compared as 64-bit products, so large extents cannot overflow int. With 1920 × 1080
    // (2,073,600) and 2560 × 1440 (3,686,400) the second is kept; of two equal areas the first one
    // stays.
    if (static_cast<std::int64_t>(area.width) * area.height >
        static_cast<std::int64_t>(best.width) * best.height)
      best = area;
  }
  if (best.width <= 0 || best.height <= 0) best = {0, 0, 32767, 32767};  // GTK's own limit
  return best;
}

// A logical extent between one pixel and the largest work area's.
int bounded_extent(double logical, int limit) {
  // Written as a negation so that NaN, which fails every comparison, also ends up as 1. The limit
  // is applied before rounding, so lround gets no value too large for int. With a limit of 1920,
  // 0.4 gives 1, 800.6 gives 801 and 5000 gives 1920.
  if (!(logical >= 1)) return 1;
  return static_cast<int>(std::lround(std::min(logical, static_cast<double>(limit))));
}

// X11 carries window positions as 16-bit signed numbers of device pixels; a position beyond them
// would wrap around, so it is kept at the nearest end of that range. Logical pixels.
int carried_coordinate(std::int32_t physical, int scale) {
  // The clamp is done in device pixels, before the division: 40000 at scale 2 becomes 32767, then
  // 16383 logical. Division drops the fraction towards zero, so -5 at scale 2 gives -2.
  return std::clamp<std::int32_t>(physical, INT16_MIN, INT16_MAX) / scale;
}

// The attention a window asked for is the user's once the window has the focus.
void on_active_changed(GObject* window, GParamSpec*, gpointer) {
  // The property also changes when the focus leaves, and that must not clear a hint.
  if (gtk_window_is_active(GTK_WINDOW(window)))
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
}

// Secure lets an https page load from the scheme without it counting as mixed content;
// CORS-enabled lets pages of another origin send it cross-origin requests, which the answer's
// headers then allow or not.
void secure_scheme(WebKitWebContext* context, const char* scheme) {
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
}

}  // namespace

// WebKit hands a scheme callback one pointer, so the handler travels with the platform it needs
// for posting. The registration in the web context owns the entry and frees it through its destroy
// notify.
struct GtkPlatform::SchemeEntry {
  GtkPlatform* self;
  platform::SchemeHandler handler;
};

// The constructing thread is recorded as the loop thread, so run_loop has to be called on that
// same thread; otherwise on_loop_thread and post_and_wait would judge wrongly.
GtkPlatform::GtkPlatform(GtkOptions options)
    : options_(std::move(options)), loop_thread_(std::this_thread::get_id()) {
  // Ends the process itself when no display can be opened, so nothing below runs without one.
  gtk_init(nullptr, nullptr);
  // gtk_init takes the user's locale for everything; numbers the program writes into its own texts
  // (the upload rate in a status note) keep the decimal point whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
  set_default_window_icon();

  // Cookies and web storage of the pages stay between runs, in folders of the program's own.
  const std::string data = std::string(g_get_user_data_dir()) + "/" + options_.identifier;
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + options_.identifier;
  WebKitWebsiteDataManager* dm =
      webkit_website_data_manager_new("base-data-directory", (data + "/web").c_str(),
                                      "base-cache-directory", (cache + "/web").c_str(), nullptr);
  // The folder has to exist before the cookie database can be created in it. Missing parents are
  // made too, and mode 0700 keeps other users of the machine out; a folder that already exists
  // keeps its mode.
  g_mkdir_with_parents((data + "/web").c_str(), 0700);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dm),
                                               (data + "/web/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_ = webkit_web_context_new_with_website_data_manager(dm);
  // The context holds its own reference to the data manager, so the local one is given up.
  g_object_unref(dm);

  // Both the bridge and the desktop services reach the loop through this closure. It holds this,
  // so neither may use it after the platform is gone.
  auto post_fn = [this](std::function<void()> fn) { post(std::move(fn)); };
  bridge_ = std::make_unique<PageBridge>(views_, post_fn, kLocalOrigin);

  secure_scheme(context_, kLocalScheme);
  webkit_web_context_register_uri_scheme(
      context_, kLocalScheme,
      [](WebKitURISchemeRequest* r, gpointer self) {
        static_cast<GtkPlatform*>(self)->serve_local_page(r);
      },
      this, nullptr);
  secure_scheme(context_, kBytesScheme);
  webkit_web_context_register_uri_scheme(
      context_, kBytesScheme,
      [](WebKitURISchemeRequest* r, gpointer self) {
        static_cast<GtkPlatform*>(self)->bridge_->serve_bytes(r);
      },
      this, nullptr);

  // Byte replies travel over the loopback server when it runs, else over the "kwbridge" scheme.
  if (loopback_.start()) {
    bridge_->set_bytes_base(loopback_.bytes_base());
    // Whichever thread the server asks on, the bridge is used on the loop. The lambda may fill the
    // local bytes by reference because post_and_wait does not return before it has run.
    loopback_.set_bytes_source(
        [this](const std::string& ticket) {
          std::optional<platform::Bytes> bytes;
          post_and_wait([&] { bytes = bridge_->take_bytes(ticket); });
          return bytes;
        },
        {options_.service_origin, kLocalOrigin});
  }
  // Only the service's pages and the program's own learn where kept videos play.
  world_script_ =
      bridge_world_script({options_.service_origin, kLocalOrigin}, loopback_.base_url());

  tray_ = std::make_unique<SniTray>();
  linux_platform::LinuxDesktopConfig dc;
  dc.identifier = options_.identifier;
  dc.post_to_loop = post_fn;
  dc.on_loop_thread = [this] { return on_loop_thread(); };
  // app_name is not set here, so the default from LinuxDesktopConfig is what gets passed on.
  dc.gui = make_gui_services(options_.identifier, dc.app_name);
  dc.gui.app_icon = [] { return load_app_icon(); };
  desktop_ = std::make_unique<linux_platform::LinuxDesktop>(std::move(dc));
}

GtkPlatform::~GtkPlatform() = default;

// ---- Event loop ---------------------------------------------------------------------------------

int GtkPlatform::run_loop(std::function<void()> ready) {
  // Queued, not called, so that ready runs inside gtk_main: a quit from within it then has a loop
  // to end.
  post(std::move(ready));
  gtk_main();
  // gtk_main returns after quit, which has stored the code by then.
  return exit_code_;
}

// May be called from any thread, since GLib guards adding a source. The default priority puts
// posted work ahead of GTK's redrawing, which runs at idle priority. Even on the loop thread fn
// does not run at once, but after the current callback has returned.
void GtkPlatform::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, delete_posted);
}

// On the loop thread fn is run directly: waiting there for a queued source would block the very
// loop that has to run it. From other threads the loop must be running, and the caller must hold
// no lock that fn or other loop work needs, or the wait would not end.
void GtkPlatform::post_and_wait(std::function<void()> fn) {
  if (on_loop_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference is sound because this frame stays alive until set_value has been
  // called.
  post([&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

bool GtkPlatform::on_loop_thread() {
  return std::this_thread::get_id() == loop_thread_;
}

// The code is stored before the loop is told to stop, since run_loop reads it as soon as gtk_main
// returns.
void GtkPlatform::quit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

// _exit runs no exit handlers or static destructors and does not flush stdio, so all open output
// streams are flushed first.
void GtkPlatform::exit_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

// ---- Page bridge and schemes -------------------------------------------------------------------

void GtkPlatform::set_invoke_handler(std::function<void(platform::Invocation)> handler) {
  bridge_->set_handler(std::move(handler));
}

// The payload is turned into text on the calling thread, so the caller may change or drop the Json
// as soon as this returns.
void GtkPlatform::emit(const std::string& target, const std::string& event, const Json& payload) {
  emit_json_text(target, event, dump(payload));
}

void GtkPlatform::emit_json_text(const std::string& target, const std::string& event,
                                 const std::string& payload_json) {
  // The strings are captured by value because the closure outlives this call. Delivery is deferred
  // on the loop thread too, so a page gets the event only after the running callback has finished.
  post([this, target, event, payload_json] { bridge_->deliver(target, event, payload_json); });
}

// path must begin with "/": none is added here, and serve_local_page answers only addresses that
// have one right after the origin.
std::string GtkPlatform::local_url(const std::string& path) {
  return std::string(kLocalOrigin) + path;
}

void GtkPlatform::serve_local_page(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = webkit_uri_scheme_request_get_path(request)
                               ? webkit_uri_scheme_request_get_path(request)
                               : "";
  // The "/" is part of the comparison so that a longer host name that merely begins with the same
  // text does not match. The asset is looked up by path alone, so a query in the address makes no
  // difference.
  const Asset* asset =
      uri.starts_with(std::string(kLocalOrigin) + "/") ? find_asset(path) : nullptr;
  if (!asset) {
    finish_scheme_request(request, {404,
                                    {{"content-type", "text/plain; charset=utf-8"}},
                                    {'N', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'}});
    return;
  }
  // The pages name the build's origin; a run against another origin tells them that one.
  const std::string text =
      options_.service_origin == KW_BUILD_SERVICE_ORIGIN
          ? std::string(asset->bytes)
          : with_service_origin(asset->bytes, KW_BUILD_SERVICE_ORIGIN, options_.service_origin);
  // no-store keeps WebKit from holding on to the page, whose text may have this run's origin
  // written into it; a later run against another origin must not get that copy.
  finish_scheme_request(request,
                        {200,
                         {{"content-type", std::string(asset->content_type) + "; charset=utf-8"},
                          {"cache-control", "no-store"}},
                         platform::Bytes(text.begin(), text.end())});
}

// The handler must answer each request, sooner or later and from whatever thread: until it does,
// the request stays referenced and the page keeps waiting.
void GtkPlatform::register_scheme(const std::string& scheme, platform::SchemeHandler handler) {
  secure_scheme(context_, scheme.c_str());
  auto* entry = new SchemeEntry{this, handler};
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* e = static_cast<SchemeEntry*>(data);
        platform::SchemeRequest req = read_scheme_request(request);
        // The service's pages and the program's own may read the answer from a fetch(); pages
        // of other origins get it opaque at most.
        std::string reader = header_value(req.headers, "origin");
        // An emptied reader, which is also what a request without an Origin header gives, means
        // that no CORS headers are added below.
        if (reader != e->self->options_.service_origin && reader != kLocalOrigin) reader.clear();
        // The handler may answer long after this callback has returned, so the request is kept
        // alive until it is finished. The matching unref is in the posted closure.
        g_object_ref(request);
        // Shared because the responder can be copied: all copies have to see the same flag.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        e->handler(std::move(req),
                   [self = e->self, request, answered, reader](platform::SchemeResponse r) {
                     // Only the first answer counts, even when two threads answer at once. A
                     // second one would finish the request again and drop a reference that is no
                     // longer held.
                     if (answered->exchange(true)) return;
                     if (!reader.empty()) {
                       // Names the one origin that asked instead of "*", and "vary" below says
                       // that the answer differs by origin. Without the expose list a script could
                       // not read the range headers it needs for partial content.
                       r.headers.emplace_back("access-control-allow-origin", reader);
                       r.headers.emplace_back("access-control-expose-headers",
                                              "content-range, content-length, accept-ranges");
                       r.headers.emplace_back("vary", "origin");
                     }
                     // The answer may come from a worker thread, while WebKit's request belongs to
                     // the loop. The closure is mutable so that the body can be moved on, not
                     // copied.
                     self->post([request, r = std::move(r)]() mutable {
                       finish_scheme_request(request, std::move(r));
                       g_object_unref(request);
                     });
                   });
      },
      entry, [](gpointer data) { delete static_cast<SchemeEntry*>(data); });
  // <video> elements play through the loopback server, answered by the same handler.
  if (scheme == "kwvideo")
    loopback_.set_handler(
        [this, handler](platform::SchemeRequest req, platform::SchemeResponder respond) {
          // Brings the server's requests to the loop, so the handler is called on the same thread
          // as for WebKit's own requests.
          post([handler, req = std::move(req), respond = std::move(respond)]() mutable {
            handler(std::move(req), std::move(respond));
          });
        });
}

platform::Tray& GtkPlatform::tray() {
  return *tray_;
}
platform::Desktop& GtkPlatform::desktop() {
  return *desktop_;
}

// ---- Windows ------------------------------------------------------------------------------------

Result<View*> GtkPlatform::find(const std::string& label) {
  // The pointer is borrowed from views_ and is good only until the window is destroyed, so it
  // should not be kept across a call that may close the window.
  View* v = views_.by_label(label);
  if (!v) return no_window(label);
  return v;
}

// Runs in a fixed order: scripts and the file guard are attached, signals connected and the View
// registered before the address is loaded, so that the page's first calls and load events find
// everything in place. Width and height are logical pixels here, unlike in set_size.
Status GtkPlatform::create_window(const platform::WindowSpec& spec) {
  // The label is the key for all later calls, so a second window with the same one could not be
  // told apart.
  if (views_.by_label(spec.label))
    return make_error("A window labelled " + spec.label + " already exists");
  auto view = std::make_unique<View>();
  view->label = spec.label;

  // A content manager of its own tells which window a call came from.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // world_script_ was built once in the constructor, when the loopback address was known, and each
  // window gets the same text.
  bridge_->attach(content, page_api_script(), world_script_);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", FALSE,
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "enable-write-console-messages-to-stdout",
      options_.page_console ? TRUE : FALSE, nullptr);
  auto* web_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                   "user-content-manager", content, "settings", settings, nullptr));
  // The web view holds its own references to both objects. view->content is therefore a borrowed
  // pointer that stays good as long as the web view does.
  g_object_unref(settings);
  g_object_unref(content);
  guard_against_local_files(web_view);
  view->content = content;
  view->web_view = web_view;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  view->window = window;
  gtk_window_set_title(window, spec.title.c_str());
  const GdkRectangle area = largest_work_area();
  gtk_window_set_default_size(window, bounded_extent(spec.width, area.width),
                              bounded_extent(spec.height, area.height));
  if (spec.min_width || spec.min_height) {
    // One of the two may be missing and is then passed as 0, no minimum: a min_width of 400 alone
    // gives 400 × 0.
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::lround(spec.min_width.value_or(0)));
    geometry.min_height = static_cast<int>(std::lround(spec.min_height.value_or(0)));
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorations);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
  // Showing a GTK window does not show its children, so the web view is made visible now; a later
  // show on the window is then enough.
  gtk_widget_show(GTK_WIDGET(web_view));

  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkPlatform::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkPlatform::on_destroy), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), nullptr);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&GtkPlatform::on_load_changed), this);

  // Ownership moves to the registry here, and the local pointer is empty afterwards.
  View& added = views_.add(std::move(view));
  // Keeps the address of the View's own field, so it has to follow the move into views_, and the
  // View must stay at that address while the window lives.
  follow_normal_geometry(window, &added.normal);
  webkit_web_view_load_uri(web_view, spec.url.c_str());
  if (spec.visible) gtk_widget_show(GTK_WIDGET(window));
  (void)added;
  return {};
}

gboolean GtkPlatform::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  for (const auto& v : p->views_.all())
    if (GTK_WIDGET(v->window) == widget) {
      // A copy, because the hook may close the window and with it the View that holds the label.
      // Returning straight from the loop avoids going on through a list the hook may have changed.
      // Without a hook the window is destroyed.
      const std::string label = v->label;
      // True keeps the window ("main" hides instead); otherwise GTK destroys it.
      return p->close_hook_ && p->close_hook_(label) ? TRUE : FALSE;
    }
  return FALSE;
}

void GtkPlatform::on_destroy(GtkWidget* widget, gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  for (const auto& v : p->views_.all())
    if (GTK_WIDGET(v->window) == widget) {
      // The bridge is told first, while the View and its id still exist. Removing the View changes
      // the list being walked and ends v, hence the return right after it.
      p->bridge_->forget(v->id);
      p->views_.remove(v.get());
      return;
    }
}

void GtkPlatform::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self) {
  // Until the commit the old page is still in the view and keeps its listeners.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new page listens to nothing until it asks.
  if (View* v = static_cast<GtkPlatform*>(self)->views_.by_web_view(web_view)) {
    // Goes up with each committed load, reloads included, so a number noted earlier tells whether
    // the page has been replaced since.
    ++v->generation;
    v->listened.clear();
  }
}

bool GtkPlatform::has_window(const std::string& label) {
  return views_.by_label(label) != nullptr;
}

std::vector<std::string> GtkPlatform::list_windows() {
  std::vector<std::string> out;
  for (const auto& v : views_.all()) out.push_back(v->label);
  return out;
}

Result<GdkWindowState> GtkPlatform::window_state(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET((*v)->window));
  // A window that was never realized has no GdkWindow yet; it gets an empty state, which
  // is_minimized reads as not minimized.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

Result<bool> GtkPlatform::is_visible(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  // Tells whether the window was shown, not whether it can be seen: a minimized one still counts
  // as visible.
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET((*v)->window)));
}

Result<bool> GtkPlatform::is_minimized(const std::string& label) {
  auto s = window_state(label);
  if (!s) return s.error();
  return (*s & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkPlatform::is_maximized(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  return static_cast<bool>(gtk_window_is_maximized((*v)->window));
}

Result<bool> GtkPlatform::is_fullscreen(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  // Before the window is on screen, the window system cannot tell; what was asked stands.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET((*v)->window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET((*v)->window))) return (*v)->fullscreen_requested;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkPlatform::is_decorated(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  return static_cast<bool>(gtk_window_get_decorated((*v)->window));
}

Status GtkPlatform::show(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  gtk_widget_show(GTK_WIDGET((*v)->window));
  return {};
}

Status GtkPlatform::hide(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  // Noted before hiding, while the window system still knows where the window stands;
  // save_window_state gets this through shown_placement for a window closed to the tray. A second
  // hide leaves the note alone, as the window is no longer visible.
  if (gtk_widget_get_visible(GTK_WIDGET((*v)->window))) (*v)->shown = placement_now(**v);
  gtk_widget_hide(GTK_WIDGET((*v)->window));
  return {};
}

Status GtkPlatform::focus(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  // Presenting also shows a hidden window, so a window that is to stay hidden must not be focused.
  gtk_window_present((*v)->window);
  return {};
}

Status GtkPlatform::unminimize(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  gtk_window_deiconify((*v)->window);
  return {};
}

Status GtkPlatform::maximize(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  gtk_window_maximize((*v)->window);
  return {};
}

Status GtkPlatform::request_attention(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  // Informational: the urgency hint until the window has the focus; a focused one has the user's
  // attention already.
  if (!gtk_window_is_active((*v)->window)) gtk_window_set_urgency_hint((*v)->window, TRUE);
  return {};
}

Status GtkPlatform::navigate(const std::string& label, const std::string& url) {
  auto v = find(label);
  if (!v) return v.error();
  webkit_web_view_load_uri((*v)->web_view, url.c_str());
  return {};
}

// GTK places and sizes windows in logical pixels; the seam speaks physical ones.
Status GtkPlatform::set_position(const std::string& label, platform::Point p) {
  auto v = find(label);
  if (!v) return v.error();
  const int s = scale_of((*v)->window);
  const int x = carried_coordinate(p.x, s), y = carried_coordinate(p.y, s);
  gtk_window_move((*v)->window, x, y);
  // What was really asked of GTK is noted, not what the caller passed: 101 at scale 2 is moved to
  // 50 logical, so 100 is recorded.
  note_requested_position((*v)->window, (*v)->normal, {x * s, y * s});
  return {};
}

Status GtkPlatform::set_size(const std::string& label, platform::Size size) {
  auto v = find(label);
  if (!v) return v.error();
  const auto s = static_cast<std::uint32_t>(scale_of((*v)->window));
  // GTK takes no size below one pixel; none is made larger than the largest work area.
  const GdkRectangle area = largest_work_area();
  // Whole-number division: 801 at scale 2 gives 400, noted below as 800. A width of 1 gives 0,
  // which bounded_extent raises to 1, noted as 2.
  const int width = bounded_extent(size.width / s, area.width);
  const int height = bounded_extent(size.height / s, area.height);
  gtk_window_resize((*v)->window, width, height);
  note_requested_size(
      (*v)->window, (*v)->normal,
      {static_cast<std::uint32_t>(width) * s, static_cast<std::uint32_t>(height) * s});
  return {};
}

Status GtkPlatform::set_fullscreen(const std::string& label, bool on) {
  auto v = find(label);
  if (!v) return v.error();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET((*v)->window));
  // What the window system reports, and false while there is no GdkWindow. fullscreen_requested
  // covers the time between a request and its effect, so turning full screen off right after
  // asking for it still sends the request.
  const bool now = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // Leaving a full screen that was neither entered nor asked for needs no request. Weston takes
  // one that follows a maximize the compositor has not yet answered as cancelling that maximize,
  // then ends the connection because the window it gets is not the size it gave.
  if (!on && !now && !(*v)->fullscreen_requested) return {};
  (*v)->fullscreen_requested = on;
  if (on)
    gtk_window_fullscreen((*v)->window);
  else
    gtk_window_unfullscreen((*v)->window);
  return {};
}

Status GtkPlatform::set_decorations(const std::string& label, bool on) {
  auto v = find(label);
  if (!v) return v.error();
  gtk_window_set_decorated((*v)->window, on);
  return {};
}

Result<platform::Point> GtkPlatform::outer_position(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  int x = 0, y = 0;
  gtk_window_get_position((*v)->window, &x, &y);
  const int s = scale_of((*v)->window);
  return platform::Point{x * s, y * s};
}

Result<platform::Size> GtkPlatform::inner_size(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  int w = 0, h = 0;
  gtk_window_get_size((*v)->window, &w, &h);
  const auto s = static_cast<std::uint32_t>(scale_of((*v)->window));
  // Clamped at 0 before the cast, since a negative number would turn into a huge unsigned one.
  return platform::Size{static_cast<std::uint32_t>(std::max(w, 0)) * s,
                        static_cast<std::uint32_t>(std::max(h, 0)) * s};
}

// v must be registered in views_: the results are dereferenced unchecked, which holds because the
// label is then found each time. Loop thread only, as the lookups and GTK calls are.
platform::Placement GtkPlatform::placement_now(View& v) {
  platform::Placement p;
  p.position = *outer_position(v.label);
  p.size = *inner_size(v.label);
  p.normal = normal_geometry_of(v.window, v.normal);
  p.maximized = *is_maximized(v.label);
  p.fullscreen = *is_fullscreen(v.label);
  return p;
}

// Live values while the window is visible, else what hide noted last. A window that has never been
// visible gives an empty optional, not an error, and current_state then leaves its saved entry as
// it was.
Result<std::optional<platform::Placement>> GtkPlatform::shown_placement(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  if (gtk_widget_get_visible(GTK_WIDGET((*v)->window)))
    return std::optional<platform::Placement>(placement_now(**v));
  return (*v)->shown;
}

Status GtkPlatform::close(const std::string& label) {
  auto v = find(label);
  if (!v) return v.error();
  // Destroying sends no delete-event, so the close hook is not asked and cannot keep the window.
  // on_destroy removes the View during this call, so v must not be used after it.
  gtk_widget_destroy(GTK_WIDGET((*v)->window));
  return {};
}

std::vector<platform::Rect> GtkPlatform::monitors() {
  std::vector<platform::Rect> out;
  GdkDisplay* display = gdk_display_get_default();
  // With no monitors, corner_on_monitor is false for any state, and restore_window_state leaves
  // the position to the window system.
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // GDK gives logical pixels, while saved states are physical, so each monitor is multiplied by
    // its own scale: 1920 × 1080 at scale 2 becomes 3840 × 2160.
    const int s = std::max(1, gdk_monitor_get_scale_factor(m));
    out.push_back({g.x * s, g.y * s, static_cast<std::uint32_t>(g.width * s),
                   static_cast<std::uint32_t>(g.height * s)});
  }
  return out;
}

// The hook returns true to keep the window open. A later call replaces the earlier hook, and an
// empty one lets each close go through.
void GtkPlatform::set_close_hook(std::function<bool(const std::string& label)> hook) {
  close_hook_ = std::move(hook);
}

}  // namespace kw::gtk_platform
