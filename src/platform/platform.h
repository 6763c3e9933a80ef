// The one seam between the program's core and the desktop it runs on. The core includes nothing
// of GTK, GLib or WebKit; a platform (gtk/, memory/) implements this interface.
//
// Threading contract: every call marked [loop] must be made on the event-loop thread (use
// post/post_and_wait from elsewhere); calls marked [any] may be made from any thread. Callbacks
// the core installs are called on the event-loop thread unless said otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/aligned_buffer.h"
#include "core/result.h"

namespace kw::platform {

using Json = nlohmann::json;
// Bytes that a page, a scheme request or a read of file data hands over; large ones start on a
// page boundary (see AlignedBytes).
using Bytes = AlignedBytes;
using Headers = std::vector<std::pair<std::string, std::string>>;

// ---- Page bridge -------------------------------------------------------------------------------

// What a page sent as a command's payload: a JSON value (normally an object of named arguments)
// or raw bytes.
using Payload = std::variant<Json, Bytes>;

// The one reply to a page call.
struct Reply {
  enum class Kind { kJson, kBytes, kError };
  Kind kind = Kind::kJson;
  Json value;         // kJson
  Bytes bytes;        // kBytes
  std::string error;  // kError: the text the page's promise rejects with
  // kJson: when not empty, the exact JSON text of `value`, to be sent as it is. Json sorts object
  // keys; a reply whose keys keep their own field order (a scan result) travels as this text.
  std::string json_text;

  static Reply json(Json v) { return Reply{Kind::kJson, std::move(v), {}, {}, {}}; }
  // `text` must be valid JSON; `value` holds the same value for platforms that re-serialise.
  static Reply ordered_json(std::string text) {
    Json v = Json::parse(text);
    return Reply{Kind::kJson, std::move(v), {}, {}, std::move(text)};
  }
  static Reply raw(Bytes b) { return Reply{Kind::kBytes, nullptr, std::move(b), {}, {}}; }
  static Reply fail(std::string text) {
    return Reply{Kind::kError, nullptr, {}, std::move(text), {}};
  }
};

// Called exactly once per invocation, from any thread.
using Responder = std::function<void(Reply)>;

struct Invocation {
  std::string command;
  Payload payload = Json::object();
  std::string window;       // label of the calling window
  std::string url;          // URL of the calling page, as the platform learned it
  bool local_page = false;  // the page is one of the program's own pages (its local origin)
  // Not empty when the call's arguments could not be read: the bridge's refusal, given once the
  // call has passed the permission table.
  std::string payload_error;
  Responder respond;
};

// ---- Custom scheme -----------------------------------------------------------------------------

struct SchemeRequest {
  std::string method;
  std::string uri;
  Headers headers;  // in the order received; names as sent
  Bytes body;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;  // in the order to send
  Bytes body;
};

// Called exactly once per request, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// ---- Windows -----------------------------------------------------------------------------------

struct Point {
  std::int32_t x = 0, y = 0;
};
struct Size {
  std::uint32_t width = 0, height = 0;
};
struct Rect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// Where a window stands and how, as the window system tells it. Physical pixels.
struct Placement {
  Point position;  // outer
  Size size;       // inner
  // Outer position and inner size the window had when last neither maximized nor full screen;
  // the current ones while it is neither.
  Rect normal;
  bool maximized = false;
  bool fullscreen = false;
};

// A window to create. Sizes are logical (device-independent) pixels.
struct WindowSpec {
  std::string label;
  std::string url;  // for the program's own pages: the platform's local URL of the path
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
};

// Window operations address windows by label. Positions and sizes are physical pixels.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual Status create_window(const WindowSpec& spec) = 0;          // [loop]
  virtual bool has_window(const std::string& label) = 0;             // [loop]
  virtual std::vector<std::string> list_windows() = 0;               // [loop] creation order
  virtual Result<bool> is_visible(const std::string& label) = 0;     // [loop]
  virtual Result<bool> is_minimized(const std::string& label) = 0;   // [loop]
  virtual Result<bool> is_maximized(const std::string& label) = 0;   // [loop]
  virtual Result<bool> is_fullscreen(const std::string& label) = 0;  // [loop]
  virtual Result<bool> is_decorated(const std::string& label) = 0;   // [loop]
  virtual Status show(const std::string& label) = 0;                 // [loop]
  virtual Status hide(const std::string& label) = 0;                 // [loop]
  virtual Status focus(const std::string& label) = 0;                // [loop]
  virtual Status unminimize(const std::string& label) = 0;           // [loop]
  virtual Status maximize(const std::string& label) = 0;             // [loop]
  virtual Status request_attention(const std::string& label) = 0;    // [loop] informational
  virtual Status navigate(const std::string& label, const std::string& url) = 0;  // [loop]
  virtual Status set_position(const std::string& label, Point p) = 0;             // [loop]
  virtual Status set_size(const std::string& label, Size s) = 0;                  // [loop] inner
  virtual Status set_fullscreen(const std::string& label, bool on) = 0;           // [loop]
  virtual Status set_decorations(const std::string& label, bool on) = 0;          // [loop]
  virtual Result<Point> outer_position(const std::string& label) = 0;             // [loop]
  virtual Result<Size> inner_size(const std::string& label) = 0;                  // [loop]
  // The placement the window had when it was last shown: its current one while it is shown, the
  // one from just before it was last hidden while it is hidden, none when it has not been shown
  // since it was created. The window system tells nothing true of a hidden window's place or
  // state (X11 gives 0,0 and not maximized). [loop]
  virtual Result<std::optional<Placement>> shown_placement(const std::string& label) = 0;
  virtual Status close(const std::string& label) = 0;  // [loop] destroy without asking the hook
  virtual std::vector<Rect> monitors() = 0;            // [loop]
  // The hook asked when the user requests to close a window; true keeps the window open.
  virtual void set_close_hook(std::function<bool(const std::string& label)> hook) = 0;
};

// ---- Tray --------------------------------------------------------------------------------------

struct MenuEntry {
  enum class Kind { kPlain, kCheck, kSeparator };
  Kind kind = Kind::kPlain;
  std::string id;
  std::string text;
  bool checked = false;
};

// 32-bit RGBA pixels, row by row.
struct Icon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ClickPhase { kDown, kUp, kDouble, kEnter, kMove, kLeave };
struct TrayClick {
  MouseButton button = MouseButton::kLeft;
  ClickPhase phase = ClickPhase::kUp;
};

struct TraySpec {
  std::string id;
  Icon icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& entry_id)>
      on_menu;  // a check entry's mark is toggled first
  std::function<void(const TrayClick&)> on_click;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status create_tray(TraySpec spec) = 0;                                      // [loop]
  virtual Result<bool> is_checked(const std::string& entry_id) = 0;                   // [loop]
  virtual Status set_text(const std::string& entry_id, const std::string& text) = 0;  // [loop]
};

// ---- Desktop services --------------------------------------------------------------------------

struct Disk {
  std::string mount;  // mount point
  std::string name;   // volume name (label), possibly empty
  bool removable = false;
  std::uint64_t available = 0;  // bytes available to the user
};

enum class InstanceRole { kPrimary, kSecondary };

class Desktop {
 public:
  virtual ~Desktop() = default;

  // [any] Fire-and-forget: a failure changes nothing for the caller.
  virtual Status notify(const std::string& title, const std::string& body) = 0;

  // [any, blocks] Shows the folder picker on the event-loop thread and waits for the user.
  // nullopt when cancelled or when the picked value is no file-system path.
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;

  // [any] Start-at-login entry for the current user; the entry starts the program with the
  // single argument "--hidden".
  virtual Result<bool> autostart_is_enabled() = 0;
  virtual Status enable_autostart() = 0;
  virtual Status disable_autostart() = 0;

  // [loop] The one-instance guard keyed by `identifier`. A second process tells the running
  // instance that it was started (which gets one call of `on_second` on its event-loop thread)
  // and is told kSecondary; it must then end with exit code 0 without creating anything. The
  // second start's arguments and working folder change nothing, so nothing of them is handed over.
  virtual InstanceRole claim_single_instance(const std::string& identifier,
                                             std::function<void()> on_second) = 0;

  // [any] Per-user data protection: only this user on this computer can unprotect.
  virtual Result<Bytes> protect(const Bytes& plain) = 0;
  virtual Result<Bytes> unprotect(const Bytes& sealed) = 0;

  // [any] Mounted file systems, in the system's order.
  virtual std::vector<Disk> list_disks() = 0;

  // [any] Known folders and names. nullopt when they cannot be determined.
  virtual std::optional<std::string> config_base_dir() = 0;  // roaming application data
  // The program's own configuration folder: the base folder joined with the identifier.
  virtual std::optional<std::string> app_config_dir(const std::string& identifier) {
    auto base = config_base_dir();
    if (!base || base->empty()) return std::nullopt;
    return (base->back() == '/' ? *base : *base + "/") + identifier;
  }
  virtual std::optional<std::string> documents_dir() = 0;
  virtual std::optional<std::string> device_name() = 0;  // nullopt: not set or not text
  virtual std::optional<std::string> env(const std::string& name) = 0;

  // [any] Processes.
  virtual Status open_folder(const std::string& path) = 0;  // in the desktop's file browser
  // Starts an update installer in a normally shown window. `args` are words of a Windows command
  // line, each already quoted as the installer reads it back: joined with single blanks they are
  // the installer's parameters.
  virtual Status start_installer(const std::string& program,
                                 const std::vector<std::string>& args) = 0;

  // [any] The application icon as RGBA pixels, or nullopt when it cannot be loaded.
  virtual std::optional<Icon> app_icon() = 0;
};

// ---- The whole platform ------------------------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // Event loop.
  // Runs the loop on the calling thread; calls `ready` once on it when the loop is ready.
  // Returns the exit code given to quit().
  virtual int run_loop(std::function<void()> ready) = 0;
  virtual void post(std::function<void()> fn) = 0;           // [any]
  virtual void post_and_wait(std::function<void()> fn) = 0;  // [any] runs inline on the loop thread
  virtual bool on_loop_thread() = 0;                         // [any]
  virtual void quit(int code) = 0;                           // [loop] orderly end of run_loop
  [[noreturn]] virtual void exit_now(int code) = 0;          // [any] end the process at once

  // Page bridge.
  virtual void set_invoke_handler(std::function<void(Invocation)> handler) = 0;
  // [any] Sends an event to every page ("*") or to the pages of the windows labelled `target`.
  virtual void emit(const std::string& target, const std::string& event, const Json& payload) = 0;
  // [any] The same with the payload as exact JSON text (keys in their own field order). A
  // platform that cannot send text as it is gets the parsed value.
  virtual void emit_json_text(const std::string& target, const std::string& event,
                              const std::string& payload_json) {
    emit(target, event, Json::parse(payload_json));
  }
  // The URL under which the program's own page at `path` ("/index.html") is served.
  virtual std::string local_url(const std::string& path) = 0;

  // Custom URI schemes, answered asynchronously.
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;

  virtual Windows& windows() = 0;
  virtual Tray& tray() = 0;
  virtual Desktop& desktop() = 0;
};

}  // namespace kw::platform
