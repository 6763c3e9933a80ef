/*
 * Publishes a tray icon on the session bus and turns what the host does with it into callbacks.
 * create_tray exports the item object, asks for a bus name, builds the menu and then polls that
 * menu over the bus; the first answer starts the watch for the watcher, whose appearance registers
 * the item. Clicks arrive as method calls and menu choices as libdbusmenu signals, and both end in
 * the handlers kept in the TraySpec. Pending calls, timers and watches carry a raw Impl pointer,
 * so the destructor has to cancel or remove them.
 */
#include "platform/gtk/tray_sni.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <vector>

#include "core/text.h"

namespace kw::gtk_platform {
namespace {

const char kWatcherName[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
const char kItemInterface[] = "org.kde.StatusNotifierItem";
const char kIdProperty[] = "x-kestrelwing-id";

// GDBus serves the item by this description. A property added here also needs a branch in
// Impl::property() that returns the declared type, or reading it ends in an error.
const char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

// Moves alpha to the front of each pixel: {10, 20, 30, 255} becomes {255, 10, 20, 30}. Bytes that
// do not fill a whole pixel are dropped, so 10 input bytes give 8.
std::vector<std::uint8_t> rgba_to_argb32_be(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

// "a_b" becomes "a__b". Going byte by byte is enough, since in UTF-8 the byte of '_' never occurs
// inside a longer character.
std::string dbusmenu_label(const std::string& text) {
  std::string out;
  for (char c : lossy_utf8(text)) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

// Everything the bus callbacks need, at one address for the tray's whole life, because GDBus, GLib
// and libdbusmenu hold raw pointers to it.
struct SniTray::Impl {
  std::string item_id, title;
  platform::TraySpec spec;
  std::vector<std::uint8_t> pixmap;  // ARGB32 big-endian
  GDBusConnection* bus = nullptr;
  std::string name;  // our bus name
  guint object_id = 0;
  guint watch_id = 0;
  // Nonzero while a retry of check_menu() is waiting; the timer clears it before it runs the
  // check, so the destructor never removes a source that has already fired.
  guint retry_id = 0;
  bool menu_ready = false;
  GCancellable* cancel = g_cancellable_new();
  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  // Ties a menu item to its entry in spec.menu by index, so that vector must keep its order and
  // size once the menu is built. `item` is a borrowed pointer that stays valid through the
  // reference `root` holds on its children.
  struct Item {
    Impl* owner;
    std::size_t index;
    DbusmenuMenuitem* item;
  };
  // Held by pointer so that an Item keeps its address while the vector grows; the activation
  // signal has that address as its data.
  std::vector<std::unique_ptr<Item>> items;

  ~Impl() {
    // Makes a menu check still under way finish as cancelled. Its callback runs later, when this
    // object is gone, and must then leave its data pointer alone.
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (retry_id) g_source_remove(retry_id);
    if (watch_id) g_bus_unwatch_name(watch_id);
    // Needs the connection, so `bus` is released last.
    if (object_id && bus) g_dbus_connection_unregister_object(bus, object_id);
    if (server) g_object_unref(server);
    if (root) g_object_unref(root);
    if (bus) g_object_unref(bus);
  }

  // Separators are not in `items` and an empty id matches nothing, so neither can be found. With
  // duplicate ids the first entry wins.
  Item* find(const std::string& id) {
    for (auto& it : items)
      if (!id.empty() && spec.menu[it->index].id == id) return it.get();
    return nullptr;
  }

  // The icon in its one size, or an empty array without pixels. create_tray has checked that width
  // and height fit the byte count: a 22 by 22 icon has 22 * 22 * 4 = 1936 bytes.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!pixmap.empty()) {
      g_variant_builder_add(
          &b, "(ii@ay)", static_cast<gint32>(spec.icon.width),
          static_cast<gint32>(spec.icon.height),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.data(), pixmap.size(), 1));
    }
    return g_variant_builder_end(&b);
  }

  static GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }

  // Builds a fresh value from the current state on each read. Null means an unknown name, which
  // on_get_property turns into a D-Bus error.
  GVariant* property(const gchar* p) const {
    const std::string n = p;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(item_id.c_str());
    if (n == "Title") return g_variant_new_string(title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName")
      return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
    // The fields are icon name, icon pixmaps, title and description; the tooltip text goes in as
    // the title. The "@" takes the already built pixmap array as it is.
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), spec.tooltip.c_str(), "");
    // False tells hosts that the item does more than show a menu, so a left click can reach
    // Activate.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // The protocol reports a finished click without separate press and release, so kUp is the one
  // phase sent.
  void click(platform::MouseButton button) {
    if (spec.on_click) spec.on_click(platform::TrayClick{button, platform::ClickPhase::kUp});
  }

  // Passes our bus name, under which the host then looks for the item. The flag keeps the call
  // from starting a watcher that is not running; on_watcher_appeared calls this again when one
  // turns up.
  void register_with_watcher() {
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr,
                           nullptr);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Answered before the handler runs, so a slow handler does not keep the host waiting. The
    // methods have no result, and Scroll gets this empty reply without any further action.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string m = method;
    // The host opens the exported menu itself on a right click; ContextMenu comes only from hosts
    // that leave that to the item, and is reported as the right button.
    if (m == "Activate")
      self->click(platform::MouseButton::kLeft);
    else if (m == "SecondaryActivate")
      self->click(platform::MouseButton::kMiddle);
    else if (m == "ContextMenu")
      self->click(platform::MouseButton::kRight);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer data) {
    GVariant* v = static_cast<Impl*>(data)->property(name);
    // GDBus requires the error to be set whenever a getter returns null.
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return v;
  }

  static void on_activated(DbusmenuMenuitem* mi, guint, gpointer data) {
    auto* item = static_cast<Item*>(data);
    const platform::MenuEntry& entry = item->owner->spec.menu[item->index];
    // The state flips before on_menu is called, so a handler that asks is_checked() sees the new
    // value. It lives in the menu item's property; `checked` in the spec stays at its initial
    // value.
    if (entry.kind == platform::MenuEntry::Kind::kCheck) {
      const int state = dbusmenu_menuitem_property_get_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE);
      dbusmenu_menuitem_property_set_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         state == DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                             ? DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED
                                             : DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
    }
    std::string id = entry.id;  // the handler may do anything, even set texts
    if (item->owner->spec.on_menu) item->owner->spec.on_menu(id);
  }

  // libdbusmenu exports the menu once its own bus lookup has come back. The item is announced
  // only after that, so that no host finds an item without its menu: ask ourselves, through the
  // bus, until the menu answers.
  void check_menu() {
    // The call fails until an object with this interface stands at kMenuPath, so any reply shows
    // that the menu is exported. It must be asynchronous: the menu is served by this same process,
    // whose loop has to keep running to answer.
    g_dbus_connection_call(bus, name.c_str(), kMenuPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, cancel, &Impl::on_menu_checked,
                           this);
  }

  static void on_menu_checked(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // Checked before `data` is touched: after a cancel the pointer refers to a destroyed Impl.
      // Any other error means the menu is not there yet.
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (cancelled) return;  // the tray is gone
      auto* self = static_cast<Impl*>(data);
      // Tries again after 10 ms, without a limit on the number of tries. A check and a retry timer
      // are never pending together, since each starts when the other has ended.
      self->retry_id = g_timeout_add(
          10,
          [](gpointer d) -> gboolean {
            auto* me = static_cast<Impl*>(d);
            me->retry_id = 0;
            me->check_menu();
            return G_SOURCE_REMOVE;
          },
          self);
      return;
    }
    g_variant_unref(reply);
    auto* self = static_cast<Impl*>(data);
    self->menu_ready = true;
    // Reports a watcher that is already running as well as one that appears later, so both cases
    // go through on_watcher_appeared. Starting the watch only here keeps the item from being
    // registered before its menu answers.
    self->watch_id =
        g_bus_watch_name_on_connection(self->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &Impl::on_watcher_appeared, nullptr, self, nullptr);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<Impl*>(data)->register_with_watcher();
  }
};

SniTray::SniTray(std::string item_id, std::string title) : impl_(std::make_unique<Impl>()) {
  impl_->item_id = std::move(item_id);
  impl_->title = std::move(title);
}

SniTray::~SniTray() = default;

std::string SniTray::bus_name() const {
  return impl_->name;
}
bool SniTray::menu_ready() const {
  return impl_->menu_ready;
}

Status SniTray::create_tray(platform::TraySpec spec) {
  Impl& s = *impl_;
  // `bus` is set once the object is registered, so it marks a created tray. The failures before
  // that point leave it null, and create_tray may be called again.
  if (s.bus) return make_error("The tray icon exists already");
  // The product is computed as size_t and must match the pixel bytes exactly, since pixmaps()
  // sends the dimensions and the bytes side by side.
  if (spec.icon.width == 0 || spec.icon.height == 0 ||
      spec.icon.rgba.size() != std::size_t{spec.icon.width} * spec.icon.height * 4)
    return make_error("The tray icon has no usable pixels");

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = std::string("No session bus for the tray icon: ") + error->message;
    g_error_free(error);
    return make_error(text);
  }

  // Parsed once and kept for the life of the process, as is the vtable, which GDBus uses for as
  // long as the object is registered.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &Impl::on_method, &Impl::on_get_property, nullptr, {}};
  // Registered before the spec is filled in. Incoming calls are dispatched by the event loop, so
  // none is handled until create_tray has returned to it.
  guint object_id = g_dbus_connection_register_object(
      bus, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface), &vtable, &s, nullptr,
      &error);
  if (!object_id) {
    std::string text = std::string("The tray icon cannot be created: ") + error->message;
    g_error_free(error);
    g_object_unref(bus);
    return make_error(text);
  }
  s.bus = bus;
  s.object_id = object_id;
  s.spec = std::move(spec);
  s.pixmap = rgba_to_argb32_be(s.spec.icon.rgba);

  // The well-known name hosts expect; the unique name serves when someone holds it already.
  std::string wanted = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", wanted.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 owned = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &owned);
    g_variant_unref(reply);
  }
  // Reply 1 means that we became the name's owner. On any other reply, or when the call failed and
  // `owned` stayed 0, the connection's unique name is used.
  s.name = owned == 1 ? wanted : std::string(g_dbus_connection_get_unique_name(bus));

  s.root = dbusmenu_menuitem_new_with_id(0);
  for (std::size_t i = 0; i < s.spec.menu.size(); ++i) {
    const platform::MenuEntry& e = s.spec.menu[i];
    // Id 0 belongs to the root, so entries count from 1 and separators use up an id too: Open,
    // separator, Quit get 1, 2 and 3, while `items` holds the indexes 0 and 2.
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new_with_id(static_cast<gint>(i + 1));
    if (e.kind == platform::MenuEntry::Kind::kSeparator) {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL,
                                     dbusmenu_label(e.text).c_str());
      dbusmenu_menuitem_property_set(mi, kIdProperty, e.id.c_str());
      if (e.kind == platform::MenuEntry::Kind::kCheck) {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           e.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                     : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      // Separators get no Item, so they have no activation handler and cannot be renamed.
      auto item = std::make_unique<Impl::Item>(Impl::Item{&s, i, mi});
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Impl::on_activated),
                       item.get());
      s.items.push_back(std::move(item));
    }
    dbusmenu_menuitem_child_append(s.root, mi);
    g_object_unref(mi);  // the root holds it
  }
  s.server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(s.server, s.root);

  // Needs the server and the bus name set above. The tray counts as created from here on, though
  // it shows up only after the check succeeds and a watcher is present.
  s.check_menu();
  return {};
}

// Reads the live property that on_activated flips. An unknown id and an entry of another kind give
// the same error.
Result<bool> SniTray::is_checked(const std::string& entry_id) {
  Impl::Item* item = impl_->find(entry_id);
  if (!item || impl_->spec.menu[item->index].kind != platform::MenuEntry::Kind::kCheck)
    return make_error("No such check entry: " + entry_id);
  return dbusmenu_menuitem_property_get_int(item->item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE) ==
         DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED;
}

// Changes the exported label alone; the text in the spec stays as it was, and the id used for
// lookups is not affected.
Status SniTray::set_text(const std::string& entry_id, const std::string& text) {
  Impl::Item* item = impl_->find(entry_id);
  if (!item) return make_error("No such menu entry: " + entry_id);
  dbusmenu_menuitem_property_set(item->item, DBUSMENU_MENUITEM_PROP_LABEL,
                                 dbusmenu_label(text).c_str());
  return {};
}

}  // namespace kw::gtk_platform
