#include "platform/gtk/notifications.h"

#include <gio/gio.h>

#include "core/text.h"

namespace kw::gtk_platform {
namespace {

// Long enough for a server that is being started on demand, short enough that a hung one does
// not stall the caller for the bus's default 25 s.
constexpr int kTimeoutMs = 5000;

}  // namespace

Status send_notification(const std::string& app_name, const std::string& title,
                         const std::string& body) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = std::string("No session bus: ") + error->message;
    g_error_free(error);
    return make_error(text);
  }
  const std::string t = lossy_utf8(title), b = lossy_utf8(body);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", t.c_str(), b.c_str(), nullptr,
                    nullptr, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string text = error->message;
    g_error_free(error);
    return make_error(text);
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace kw::gtk_platform
