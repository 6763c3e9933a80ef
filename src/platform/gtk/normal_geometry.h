// The geometry a window had when it was last neither maximized nor full screen, so that the
// state saved for a maximized window gives back its earlier place and size when un-maximized.
//
// A window manager may send the maximized size before it says the window is maximized; a reading
// that fills the monitor's work area just before the window turns maximized is taken back.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "platform/platform.h"

namespace kw::gtk_platform {

struct NormalGeometry {
  std::optional<platform::Rect> kept;      // physical pixels
  std::optional<platform::Rect> previous;  // the reading before `kept`
};

// Follows the window's configure and state events into `g`, which must outlive the window.
void follow_normal_geometry(GtkWindow* window, NormalGeometry* g);

// What the program asked for itself (restoring a saved state, say) counts at once, unless the
// window is maximized or full screen now. Physical pixels.
void note_requested_position(GtkWindow* window, NormalGeometry& g, platform::Point p);
void note_requested_size(GtkWindow* window, NormalGeometry& g, platform::Size s);

// The geometry to save: the kept one while maximized or full screen, else the current one.
platform::Rect normal_geometry_of(GtkWindow* window, const NormalGeometry& g);

}  // namespace kw::gtk_platform
