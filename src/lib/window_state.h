// Window-state persistence: size, position, maximized, visible, decorations and fullscreen of every
// window, kept in ".window-state.json" in the configuration folder. Written only at the orderly
// exit; restored whenever a window is created.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "lib/app.h"
#include "platform/platform.h"

namespace kw {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowState {
  std::uint32_t width = 0, height = 0;  // inner size, physical pixels
  std::int32_t x = 0, y = 0;            // outer position, physical pixels
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool fullscreen = false;

  // The state a window has never had saved for it; it counts as no saved state.
  bool is_default() const;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

// The saved states by window label. A file that is missing or does not parse gives none; an
// entry that does not read as a state is left out.
WindowStates parse_window_states(const std::string& text);
std::string write_window_states(const WindowStates& states);

// Whether a corner of the window rectangle lies on one of the monitors.
bool corner_on_monitor(const WindowState& s, const std::vector<platform::Rect>& monitors);

// Applies the saved state of a window that has just been created. No saved state (or the default
// one): the window is shown and focused. Otherwise decorations, position (only when a corner of
// the saved rectangle is on a monitor), size, maximized and fullscreen are set as saved, and the
// window is shown and focused only when it was saved visible. [loop]
void restore_window_state(App& app, const std::string& label);

// Writes the state of every open window; states saved earlier for windows that are not open now
// are kept. Without a configuration folder nothing is written. [loop]
Status save_window_state(App& app);

}  // namespace kw
