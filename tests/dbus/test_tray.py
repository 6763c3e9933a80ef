"""The tray as a StatusNotifierItem with a dbusmenu menu, driven over the session bus."""
import sys
import unittest

import dbus

from probe import Probe, probe_path, wait_until

SNI = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

EXPECTED_MENU = [
    # (our id, label, kind, checked)
    ("open", "Open KestrelWing", "plain", None),
    ("import", "Import from drive or folder\u2026", "plain", None),
    ("uploads", "No videos waiting to upload", "plain", None),
    (None, None, "separator", None),
    ("watch", "Watch for logger cards", "check", True),
    ("autostart", "Start with Windows", "check", False),
    ("update", "Check for updates", "plain", None),
    (None, None, "separator", None),
    ("quit", "Quit", "plain", None),
]


def start_watcher():
    watcher = Probe([sys.executable, "fake_watcher.py"])
    watcher.expect("ready")
    return watcher


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.bus = dbus.SessionBus()
        self.watcher = start_watcher()
        self.tray = Probe([probe_path("KW_SNI_PROBE")])
        self.name = self.tray.expect("ready")["ready"]
        self.addCleanup(self.tray.close)
        self.addCleanup(lambda: self.watcher.close())

    def item(self, iface=SNI):
        return dbus.Interface(self.bus.get_object(self.name, "/StatusNotifierItem"), iface)

    def menu(self):
        return dbus.Interface(self.bus.get_object(self.name, "/MenuBar"), MENU)

    def layout(self):
        revision, (root_id, root_props, children) = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"))
        return [(int(c[0]), {str(k): v for k, v in c[1].items()}) for c in children]

    def entry_id(self, ours):
        for dbus_id, props in self.layout():
            if props.get("x-kestrelwing-id") == ours:
                return dbus_id
        raise AssertionError(f"no entry {ours}")

    def test_registers_with_the_watcher_under_its_own_name(self):
        reg = self.watcher.expect("registered")
        self.assertEqual(reg["registered"], self.name)
        self.assertTrue(self.name.startswith("org.kde.StatusNotifierItem-"))

    def test_item_properties(self):
        props = self.item(dbus.PROPERTIES_IFACE).GetAll(SNI)
        self.assertEqual(props["Id"], "kestrelwing")
        self.assertEqual(props["Title"], "KestrelWing")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["ItemIsMenu"], False)
        self.assertEqual(props["Menu"], "/MenuBar")
        self.assertEqual(props["ToolTip"][2], "KestrelWing")
        (w, h, pixels), = props["IconPixmap"]
        self.assertEqual((w, h), (2, 1))
        # RGBA 11 22 33 ff, aa bb cc 80 as ARGB32 in network byte order.
        self.assertEqual(bytes(pixels), bytes([0xff, 0x11, 0x22, 0x33, 0x80, 0xaa, 0xbb, 0xcc]))

    def test_activate_is_a_left_click_and_context_menu_a_right_one(self):
        self.item().Activate(10, 20)
        self.assertEqual(self.tray.expect("click"), {"click": "left", "up": True})
        self.item().ContextMenu(10, 20)
        self.assertEqual(self.tray.expect("click"), {"click": "right", "up": True})

    def test_layout_lists_the_nine_entries(self):
        got = []
        for _, props in self.layout():
            if props.get("type") == "separator":
                got.append((None, None, "separator", None))
            elif props.get("toggle-type") == "checkmark":
                got.append((props["x-kestrelwing-id"], props["label"], "check",
                            int(props["toggle-state"]) == 1))
            else:
                got.append((props["x-kestrelwing-id"], props["label"], "plain", None))
        self.assertEqual(got, EXPECTED_MENU)
        for _, props in self.layout():
            self.assertNotEqual(props.get("enabled"), False)

    def test_clicking_watch_toggles_its_mark_then_tells_the_program(self):
        watch = self.entry_id("watch")
        self.menu().Event(watch, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        self.assertEqual(self.tray.expect("menu"), {"menu": "watch", "checked": False})
        self.assertEqual(dict(self.layout())[watch]["toggle-state"], 0)
        self.menu().Event(watch, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        self.assertEqual(self.tray.expect("menu"), {"menu": "watch", "checked": True})

    def test_plain_entries_report_their_id(self):
        self.menu().Event(self.entry_id("quit"), "clicked", dbus.Int32(0, variant_level=1),
                          dbus.UInt32(0))
        self.assertEqual(self.tray.expect("menu"), {"menu": "quit", "checked": None})

    def test_set_text_changes_the_uploads_line(self):
        self.tray.send({"set_text": ["uploads", "2 videos waiting to upload (1.5 GB)"]})
        self.assertEqual(self.tray.expect("set_text"), {"set_text": None})
        uploads = self.entry_id("uploads")
        self.assertEqual(dict(self.layout())[uploads]["label"],
                         "2 videos waiting to upload (1.5 GB)")
        self.tray.send({"set_text": ["nope", "x"]})
        self.assertIn("nope", self.tray.expect("set_text")["set_text"])

    def test_registers_again_when_the_watcher_comes_back(self):
        self.watcher.expect("registered")
        self.watcher.close()
        self.watcher = start_watcher()
        self.assertEqual(self.watcher.expect("registered")["registered"], self.name)


class NoWatcherTest(unittest.TestCase):
    def test_the_item_runs_without_a_watcher_and_registers_when_one_appears(self):
        bus = dbus.SessionBus()
        tray = Probe([probe_path("KW_SNI_PROBE")])
        self.addCleanup(tray.close)
        name = tray.expect("ready")["ready"]
        item = dbus.Interface(bus.get_object(name, "/StatusNotifierItem"), SNI)
        item.Activate(0, 0)
        self.assertEqual(tray.expect("click")["click"], "left")
        watcher = start_watcher()
        self.addCleanup(watcher.close)
        self.assertEqual(watcher.expect("registered")["registered"], name)


if __name__ == "__main__":
    unittest.main()
