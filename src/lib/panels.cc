// The commands open_panel and panel_layout.
#include "lib/panels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/url_text.h"
#include "lib/dispatcher.h"
#include "lib/window_state.h"

namespace kw {

namespace {

constexpr double kDefaultWidth = 1100.0, kDefaultHeight = 720.0;

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A segment that a URL parser reads as "." or ".." although it is written with "%2e".
bool encoded_dot_segment(std::string_view segment) {
  // Lowercased first because the hex digit may come in either case: "%2E%2e" is found as well.
  std::string s;
  for (char c : segment) s += lower(c);
  return s == "%2e" || s == "%2e%2e" || s == ".%2e" || s == "%2e.";
}

// The limits are compared as doubles before the cast, since casting a double outside the range of
// T is undefined behaviour. NaN needs its own test because it fails both comparisons. For example,
// -3.7 becomes -3 as a signed value and 0 as an unsigned one.
template <class T>
T clamp_to(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

struct PanelRequest {
  std::string name, path;
  std::optional<double> x, y, w, h;
  std::optional<bool> fullscreen;
};

// Checks the name and address before touching a window, then reuses the open panel of that name or
// creates one. Both cases go through the same placement steps afterwards. Only a failed creation
// is reported from the window work; the results of the other window calls are dropped.
Reply open_panel(App& app, const PanelRequest& r) {
  if (!valid_panel_name(r.name)) return Reply::fail("Bad panel name");
  if (!valid_panel_path(r.path)) return Reply::fail("Bad panel address");
  const auto url = panel_url(app.context.service_origin, r.path);
  if (!url) return Reply::fail("Bad panel address");
  const std::string label = std::string(kPanelPrefix) + r.name;

  platform::Platform& p = app.platform;
  platform::Windows& windows = p.windows();
  // Every window operation runs on the event-loop thread; this task waits for each in turn.
  std::optional<std::string> build_error;
  p.post_and_wait([&] {
    if (windows.has_window(label)) {
      (void)windows.navigate(label, *url);
      return;
    }
    platform::WindowSpec spec;
    spec.label = label;
    spec.url = *url;
    spec.title = "KestrelWing \u00b7 " + r.name;
    // Here a single extent is enough: with only w given as 500, a new window is asked for at 500
    // by 720, while the later set_size is skipped.
    spec.width = panel_logical_extent(r.w.value_or(kDefaultWidth));
    spec.height = panel_logical_extent(r.h.value_or(kDefaultHeight));
    if (auto made = windows.create_window(spec); !made) {
      build_error = made.error_text();
      return;
    }
    // Comes before the position and size steps, so that values in the request win over the saved
    // state.
    restore_window_state(app, label);
  });
  if (build_error) return Reply::fail(*build_error);

  // Half a pair is ignored: x without y moves nothing, and w without h does not resize an open
  // panel.
  if (r.x && r.y) {
    const platform::Point at{panel_coordinate(*r.x), panel_coordinate(*r.y)};
    p.post_and_wait([&] { (void)windows.set_position(label, at); });
  }
  if (r.w && r.h) {
    const platform::Size size{panel_extent(*r.w), panel_extent(*r.h)};
    p.post_and_wait([&] { (void)windows.set_size(label, size); });
  }
  // An explicit false does the same as a missing value, so an open panel that is fullscreen is not
  // taken out of it.
  if (r.fullscreen.value_or(false))
    p.post_and_wait([&] { (void)windows.set_fullscreen(label, true); });
  p.post_and_wait([&] { (void)windows.show(label); });
  p.post_and_wait([&] { (void)windows.focus(label); });
  return Reply::json(nullptr);
}

}  // namespace

bool valid_panel_name(std::string_view name) {
  if (name.empty() || name.size() > 24) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

bool valid_panel_path(std::string_view path) {
  return path.size() >= 3 && path.starts_with("/s/") && path.find("..") == std::string_view::npos &&
         path.find("//") == std::string_view::npos;
}

std::optional<std::string> panel_url(std::string_view origin, std::string_view path) {
  // A URL parser drops or rewrites these (a backslash reads as "/", "%2e" segments as dots,
  // control characters are removed), and the page would land elsewhere than asked.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  // Dot segments only matter in the path part, so an encoded dot after "?" or "#" is let through.
  const std::string_view path_only = path.substr(0, path.find_first_of("?#"));
  std::size_t at = 0;
  // The segments of "/s/%2E%2e/x" are "", "s", "%2E%2e" and "x", and the third refuses it. Without
  // a further "/", end is the size, so at passes it and the loop stops.
  while (at <= path_only.size()) {
    const std::size_t end = std::min(path_only.find('/', at), path_only.size());
    if (encoded_dot_segment(path_only.substr(at, end - at))) return std::nullopt;
    at = end + 1;
  }
  return std::string(origin) + percent_encode_url_tail(path);
}

double panel_logical_extent(double v) {
  // Tested first because std::clamp would hand NaN back unchanged.
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t panel_coordinate(double v) {
  return clamp_to<std::int32_t>(v);
}
std::uint32_t panel_extent(double v) {
  return clamp_to<std::uint32_t>(v);
}

std::optional<platform::Json> panel_geometry(platform::Windows& windows, const std::string& label) {
  if (label.size() < kPanelPrefix.size() || !label.starts_with(kPanelPrefix)) return std::nullopt;
  const auto position = windows.outer_position(label);
  if (!position) return std::nullopt;
  const auto size = windows.inner_size(label);
  if (!size) return std::nullopt;
  const auto fullscreen = windows.is_fullscreen(label);
  platform::Json entry = platform::Json::object();
  // An unreadable fullscreen state counts as false, whereas an unreadable position or size drops
  // the whole entry.
  entry["fullscreen"] = fullscreen.ok() && *fullscreen;
  entry["h"] = size->height;
  entry["name"] = label.substr(kPanelPrefix.size());
  entry["w"] = size->width;
  entry["x"] = position->x;
  entry["y"] = position->y;
  return entry;
}

void register_panel_commands(CommandRegistry& r) {
  r.add("open_panel", [](App& app, Args& a) {
    PanelRequest req;
    req.name = a.text("name");
    req.path = a.text("path");
    req.x = a.opt_f64("x");
    req.y = a.opt_f64("y");
    req.w = a.opt_f64("w");
    req.h = a.opt_f64("h");
    req.fullscreen = a.opt_bool("fullscreen");
    return open_panel(app, req);
  });
  // Asks the window table afresh on each call; windows without a geometry are left out, so with no
  // panel open the reply is an empty array.
  r.add("panel_layout", [](App& app, Args&) {
    platform::Windows& windows = app.platform.windows();
    platform::Json layout = platform::Json::array();
    for (const auto& label : windows.list_windows())
      if (auto entry = panel_geometry(windows, label)) layout.push_back(std::move(*entry));
    return Reply::json(std::move(layout));
  });
}

}  // namespace kw
