"""A drag source as a file manager offers one: a small window that drags the URI of one file.

    drag_source.py FILE X Y

It opens at (X, Y) under its title "kw-drag-source", prints "ready" once it is on screen, then
"begin", "over" (the drag has found a window that takes drops), "end" and "failed <reason>" as
the drag goes; a pointer driven by xdotool drags it.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(text):
    print(text, flush=True)


def began(widget, context):
    say("begin")

    def look():
        if context.get_dest_window() is None:
            return True
        say("over")
        return False
    GLib.timeout_add(20, look)


def main():
    path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    uri = GLib.filename_to_uri(path, None)
    win = Gtk.Window(title="kw-drag-source")
    win.set_default_size(140, 70)
    win.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    win.add(box)
    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_set_target_list(targets)
    box.connect("drag-begin", began)
    box.connect("drag-data-get", lambda w, ctx, data, info, t: data.set_uris([uri]))
    box.connect("drag-end", lambda *a: say("end"))
    box.connect("drag-failed", lambda w, ctx, result: say("failed %s" % result.value_nick) or False)
    win.connect("map-event", lambda *a: say("ready"))
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
