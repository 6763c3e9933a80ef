#include "lib/window_state.h"

#include <cerrno>
#include <cstdio>
#include <limits>

#include "core/durable_file.h"
#include "core/json_document.h"
#include "core/private_dirs.h"
#include "core/text.h"
#include "lib/files.h"
#include "lib/paths.h"

namespace kw {

namespace {

using Json = nlohmann::json;

// False means a value that is present but unusable: 1.5 is no integer, and -1 or 4294967296 does
// not fit a 32-bit unsigned width. `out` is changed only on success.
template <class T>
bool read_int(const Json& entry, const char* key, T& out) {
  auto it = entry.find(key);
  if (it == entry.end()) return true;  // absent: the default
  if (!it->is_number_integer()) return false;
  // The JSON library keeps non-negative parsed numbers as unsigned. Reading a huge one as signed
  // could wrap it to a negative value that passes the range test.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    return true;
  }
  const auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(v);
  return true;
}

bool read_bool(const Json& entry, const char* key, bool& out) {
  auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// One bad field drops the whole entry, so a window is not restored from a mix of saved values and
// defaults. An empty object reads as the default state.
std::optional<WindowState> read_state(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  WindowState s;
  const bool ok = read_int(entry, "width", s.width) && read_int(entry, "height", s.height) &&
                  read_int(entry, "x", s.x) && read_int(entry, "y", s.y) &&
                  read_bool(entry, "maximized", s.maximized) &&
                  read_bool(entry, "visible", s.visible) &&
                  read_bool(entry, "decorations", s.decorations) &&
                  read_bool(entry, "fullscreen", s.fullscreen);
  if (!ok) return std::nullopt;
  return s;
}

WindowStates load_saved(App& app) {
  auto path = app_config_file(app, kWindowStateFile);
  if (!path) return {};
  auto text = read_file_bytes(*path);
  if (!text) return {};
  return parse_window_states(*text);
}

// The state of an open window to save: its place and size as they were when it was last shown
// (a window closed to the tray is saved where it stood), with whether it is visible now. nullopt
// when the window cannot tell it, or has not been shown in this run: what was saved for it
// before then stands.
std::optional<WindowState> current_state(platform::Windows& w, const std::string& label) {
  auto shown = w.shown_placement(label);
  auto visible = w.is_visible(label);
  auto decorated = w.is_decorated(label);
  if (!shown || !*shown || !visible || !decorated) return std::nullopt;
  const platform::Placement& p = **shown;
  WindowState s;
  s.maximized = p.maximized;
  s.fullscreen = p.fullscreen;
  s.visible = *visible;
  s.decorations = *decorated;
  // A maximized or full-screen window keeps its earlier place and size, which un-maximizing it
  // after a restart gives back; the maximized one the window system gives it anew.
  const platform::Rect r =
      s.maximized || s.fullscreen
          ? p.normal
          : platform::Rect{p.position.x, p.position.y, p.size.width, p.size.height};
  s.x = r.x;
  s.y = r.y;
  s.width = r.width;
  s.height = r.height;
  return s;
}

}  // namespace

bool WindowState::is_default() const {
  return *this == WindowState{};
}

WindowStates parse_window_states(const std::string& text) {
  const auto doc = read_json_document(text);
  WindowStates out;
  if (!doc || !doc->is_object()) return out;
  for (const auto& [label, entry] : doc->items())
    if (auto s = read_state(entry)) out[label] = *s;
  return out;
}

std::string write_window_states(const WindowStates& states) {
  Json doc = Json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"width", s.width},
                  {"height", s.height},
                  {"x", s.x},
                  {"y", s.y},
                  {"maximized", s.maximized},
                  {"visible", s.visible},
                  {"decorations", s.decorations},
                  {"fullscreen", s.fullscreen}};
  }
  return doc.dump(2) + "\n";
}

bool corner_on_monitor(const WindowState& s, const std::vector<platform::Rect>& monitors) {
  // 64-bit sums keep a position near the 32-bit limit plus a width from overflowing.
  const std::int64_t left = s.x, top = s.y;
  const std::int64_t right = left + s.width, bottom = top + s.height;
  const std::int64_t xs[] = {left, right}, ys[] = {top, bottom};
  for (const auto& m : monitors) {
    // The right and bottom edges are exclusive. On a monitor at 0,0 of 1920 by 1080, a window
    // starting at x = 1920 is off it, while one at -100,-100 of 800 by 600 has its corner 700,500
    // on it.
    const std::int64_t mx = m.x, my = m.y, mr = mx + m.width, mb = my + m.height;
    for (auto x : xs)
      for (auto y : ys)
        if (x >= mx && x < mr && y >= my && y < mb) return true;
  }
  return false;
}

void restore_window_state(App& app, const std::string& label) {
  platform::Windows& w = app.platform.windows();
  const WindowStates saved = load_saved(app);
  auto it = saved.find(label);
  if (it == saved.end() || it->second.is_default()) {
    // Nothing to restore: the window's own state stands and it is shown, as on a first run.
    (void)w.show(label);
    (void)w.focus(label);
    return;
  }
  // Results are ignored from here on, so one refused step does not stop the later ones. The plain
  // position and size go in before maximizing, so they are the geometry to return to.
  const WindowState& s = it->second;
  (void)w.set_decorations(label, s.decorations);
  if (corner_on_monitor(s, w.monitors())) (void)w.set_position(label, {s.x, s.y});
  // An entry without a width or height reads as zero there, and the window then keeps the size it
  // was created with.
  if (s.width > 0 && s.height > 0) (void)w.set_size(label, {s.width, s.height});
  if (s.maximized) (void)w.maximize(label);
  (void)w.set_fullscreen(label, s.fullscreen);
  if (s.visible) {
    (void)w.show(label);
    (void)w.focus(label);
  }
}

Status save_window_state(App& app) {
  auto path = app_config_file(app, kWindowStateFile);
  if (!path) return {};
  platform::Windows& w = app.platform.windows();
  WindowStates states = load_saved(app);
  for (const auto& label : w.list_windows())
    if (auto s = current_state(w, label)) states[label] = *s;

  if (auto made = create_private_parent_dirs(*path); !made) return made;
  // Written beside the file and moved over it, so a failed write never leaves half a file.
  return replace_file_durably(*path, *path + ".tmp", write_window_states(states));
}

}  // namespace kw
