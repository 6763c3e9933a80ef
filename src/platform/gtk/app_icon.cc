/*
 * Decodes PNG images embedded in the program into pixbufs and hands them on in two forms. One
 * image becomes a plain block of RGBA bytes that no longer depends on GTK's image types; several
 * sizes together become the default icon of GTK windows. Both go through one decoder whose result
 * the caller must release.
 */
#include "platform/gtk/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <string_view>

namespace kw::gtk_platform {

// Generated from icons/ (see CMakeLists.txt).
std::string_view embedded_file(std::string_view name);

namespace {

GdkPixbuf* decode(std::string_view png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  // The data is complete only once the loader is closed, so the pixbuf is fetched after both calls
  // succeed.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns its pixbuf; the extra reference keeps it alive after the loader is released.
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) pixbuf = GDK_PIXBUF(g_object_ref(p));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

std::optional<platform::Icon> load_app_icon() {
  GdkPixbuf* decoded = decode(embedded_file("32x32.png"));
  if (!decoded) return std::nullopt;
  // Always four bytes a pixel: an image without alpha gets it opaque.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(decoded);
  if (!rgba) return std::nullopt;
  platform::Icon icon;
  icon.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  icon.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  icon.rgba.reserve(std::size_t{icon.width} * icon.height * 4);
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    // Rows may be padded to the stride, so only the pixel bytes are copied: 32 pixels make 128
    // bytes a row and 4096 for 32 rows.
    const guchar* row = pixels + std::size_t(y) * stride;
    icon.rgba.insert(icon.rgba.end(), row, row + std::size_t{icon.width} * 4);
  }
  g_object_unref(rgba);
  return icon;
}

void set_default_window_icon() {
  GList* list = nullptr;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"})
    if (GdkPixbuf* p = decode(embedded_file(name))) list = g_list_append(list, p);
  if (list) gtk_window_set_default_icon_list(list);
  // GTK holds references of its own by now, so the list and the decoder's references are released.
  g_list_free_full(list, g_object_unref);
}

}  // namespace kw::gtk_platform
