"""A minimal tray host for screenshots: reads one StatusNotifierItem's icon and dbusmenu layout
over the session bus and lays them out as a panel would (the icon, its menu opened below it).
Usage: tray_host.py BUS_NAME. Prints {"shown": true} once the menu is on screen."""
import json
import sys

import dbus
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def icon_pixbuf(pixmaps):
    w, h, data = max(pixmaps, key=lambda p: p[0] * p[1])
    argb = bytes(data)
    rgba = bytearray(len(argb))
    rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = argb[1::4], argb[2::4], argb[3::4], argb[0::4]
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB,
                                             True, 8, int(w), int(h), int(w) * 4)
    return pixbuf.scale_simple(24, 24, GdkPixbuf.InterpType.BILINEAR)


def build_menu(children):
    menu = Gtk.Menu()
    for child in children:
        props = child[1]
        if props.get("type") == "separator":
            item = Gtk.SeparatorMenuItem()
        elif props.get("toggle-type") == "checkmark":
            item = Gtk.CheckMenuItem.new_with_mnemonic(str(props["label"]))
            item.set_active(int(props.get("toggle-state", 0)) == 1)
        else:
            item = Gtk.MenuItem.new_with_mnemonic(str(props["label"]))
        menu.append(item)
    menu.show_all()
    return menu


def main():
    name = sys.argv[1]
    bus = dbus.SessionBus()
    item = bus.get_object(name, "/StatusNotifierItem")
    props = item.GetAll("org.kde.StatusNotifierItem", dbus_interface=dbus.PROPERTIES_IFACE)
    menu_obj = bus.get_object(name, str(props["Menu"]))
    _, (_, _, children) = menu_obj.GetLayout(0, -1, dbus.Array([], signature="s"),
                                             dbus_interface="com.canonical.dbusmenu")

    panel = Gtk.Window(title="panel")
    panel.set_decorated(False)
    panel.move(1200, 0)
    panel.set_default_size(400, 32)
    box = Gtk.Box(spacing=6)
    icon = Gtk.Image.new_from_pixbuf(icon_pixbuf(props["IconPixmap"]))
    icon.set_tooltip_text(str(props["ToolTip"][2]))
    box.pack_end(icon, False, False, 8)
    panel.add(box)
    panel.show_all()
    menu = build_menu(children)

    def open_menu():
        menu.popup_at_widget(icon, Gdk.Gravity.SOUTH_EAST, Gdk.Gravity.NORTH_EAST, None)
        GLib.timeout_add(500, lambda: print(json.dumps({"shown": True}), flush=True) and False)
        return False

    GLib.timeout_add(300, open_menu)
    Gtk.main()


if __name__ == "__main__":
    main()
