/*
 * Keeps a short history of a window's place and size as read in its normal state, and gives back
 * the newest entry while the window is maximized or full screen. Configure events and the
 * program's own requests push readings into the same two slots, and the state handler may put the
 * older one back. The window has to be followed first, as that fills the first slot and connects
 * both handlers.
 */
#include "platform/gtk/normal_geometry.h"

#include <algorithm>

namespace kw::gtk_platform {

namespace {

constexpr int kNotNormal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;

// GTK counts in logical pixels and the kept geometry in physical ones. The result is at least 1
// because fills_work_area divides by it.
int scale(GtkWindow* w) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}

bool is_normal(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // A window not yet realized has no GdkWindow, so its state counts as 0 and GTK's own maximized
  // flag decides alone.
  const int state = gdk ? gdk_window_get_state(gdk) : 0;
  return (state & kNotNormal) == 0 && !gtk_window_is_maximized(w);
}

platform::Rect current(GtkWindow* w) {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  const int s = scale(w);
  // At scale 2, a window of 800 by 600 at (10, 20) reads as 1600 by 1200 at (20, 40). Negative
  // sizes become 0 first, since the cast would turn them into huge unsigned numbers.
  return {x * s, y * s, static_cast<std::uint32_t>(std::max(width, 0) * s),
          static_cast<std::uint32_t>(std::max(height, 0) * s)};
}

// Whether a reading is as large as the work area of the window's monitor, as a maximized
// window's is (less its frame).
bool fills_work_area(GtkWindow* w, const platform::Rect& r) {
  constexpr int kFrameAllowance = 64;  // logical pixels of title bar and borders
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  GdkMonitor* monitor =
      gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
  if (!monitor) return false;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int s = scale(w);
  // Both directions must pass. With a work area 1920 wide at scale 1, a width of 1860 passes
  // (1924) and one of 1850 does not (1914).
  return static_cast<int>(r.width) / s + kFrameAllowance >= area.width &&
         static_cast<int>(r.height) / s + kFrameAllowance >= area.height;
}

void keep(NormalGeometry& g, const platform::Rect& r) {
  g.previous = g.kept;
  g.kept = r;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* g = static_cast<NormalGeometry*>(data);
  GtkWindow* w = GTK_WINDOW(widget);
  if (is_normal(w)) keep(*g, current(w));
  return FALSE;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState* e, gpointer data) {
  auto* g = static_cast<NormalGeometry*>(data);
  // The three masks together leave only a bit that has just been switched on, so leaving the
  // maximized state never swaps the readings.
  if ((e->changed_mask & e->new_window_state & kNotNormal) && g->kept && g->previous &&
      fills_work_area(GTK_WINDOW(widget), *g->kept))
    g->kept = g->previous;
  return FALSE;
}

// A move or resize asked of a window in its normal state changes the geometry it comes back to.
template <class Change>
void note_requested(GtkWindow* window, NormalGeometry& g, Change change) {
  if (!is_normal(window)) return;
  // Starting from the kept reading lets requests add up: a size asked for right after a position
  // keeps that position, even before a configure event confirms it.
  platform::Rect r = g.kept.value_or(current(window));
  change(r);
  keep(g, r);
}

}  // namespace

void follow_normal_geometry(GtkWindow* window, NormalGeometry* g) {
  // `previous` stays empty here, so this first reading cannot be taken back until another one
  // follows it.
  g->kept = current(window);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), g);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), g);
}

void note_requested_position(GtkWindow* window, NormalGeometry& g, platform::Point p) {
  note_requested(window, g, [&](platform::Rect& r) {
    r.x = p.x;
    r.y = p.y;
  });
}

void note_requested_size(GtkWindow* window, NormalGeometry& g, platform::Size s) {
  note_requested(window, g, [&](platform::Rect& r) {
    r.width = s.width;
    r.height = s.height;
  });
}

platform::Rect normal_geometry_of(GtkWindow* window, const NormalGeometry& g) {
  if (is_normal(window)) return current(window);
  return g.kept.value_or(current(window));
}

}  // namespace kw::gtk_platform
