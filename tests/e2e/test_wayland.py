"""The real shell under Wayland: kestrelwing-e2e on weston's headless compositor, no X display.

The compositor places every window, so positions are not checked here; sizes, the bridge, events
and video are. The program's output must hold no warning or critical of its own: only GTK's
complaints about the headless compositor's missing seat, WebKit's about the accessibility bus and
a stand-in page's cut wait for its next job are expected.
"""

import json
import os
import re
import unittest

from shell_session import Session, WestonDisplay, make_video, play_video_js, wait_for

# What GTK says by itself, in the program and in its web processes, on a compositor without a
# seat: it asks the missing seat for its keyboard whenever a window gets the focus.
EXPECTED = [
    re.compile(r"^\((kestrelwing-e2e|WebKitWebProcess):\d+\): Gdk-CRITICAL \*\*: [\d:.]+: "
               r"gdk_seat_\w+: assertion 'GDK_IS_SEAT \(seat\)' failed$"),
    # WebKit's web process asks the session bus for the accessibility bus, which the test's
    # session starts on demand; on a busy machine that can fail, and WebKit says so.
    re.compile(r"^\*\* \(WebKitWebProcess:\d+\): WARNING \*\*: [\d:.]+: "
               r"Can't connect to a11y bus: .*$"),
    # A stand-in page navigated away while it waits for its next job: WebKit reports the cut
    # request so, whatever the cause.
    re.compile(r"^http://127\.0\.0\.1:\d+/[\w/]*:\d+:\d+: CONSOLE JS ERROR Fetch API cannot load "
               r"http://127\.0\.0\.1:\d+/next\?page=\w+&instance=\w+ due to access control checks\.$"),
]
ALARM = re.compile(r"CRITICAL|WARNING|ERROR|error while running|Protocol error|Segmentation|"
                   r"Aborted")


def unexpected_lines(text):
    """The lines of the program's output that report a fault of neither GTK's headless seat,
    WebKit's accessibility bus nor a stand-in page's wait for its next job."""
    return [line for line in text.splitlines()
            if ALARM.search(line) and not any(p.search(line) for p in EXPECTED)]


class OutputFilter(unittest.TestCase):
    def test_only_the_seat_complaints_are_passed(self):
        cases = [
            ("(kestrelwing-e2e:25548): Gdk-CRITICAL **: 13:43:58.042: gdk_seat_get_keyboard: "
             "assertion 'GDK_IS_SEAT (seat)' failed", False),
            ("(WebKitWebProcess:25642): Gdk-CRITICAL **: 13:43:58.710: gdk_seat_get_pointer: "
             "assertion 'GDK_IS_SEAT (seat)' failed", False),
            ("(kestrelwing-e2e:7): Gtk-CRITICAL **: 13:43:58.042: gtk_widget_show: assertion "
             "'GTK_IS_WIDGET (widget)' failed", True),
            ("(kestrelwing-e2e:7): GLib-GObject-CRITICAL **: 13:43:58.042: g_object_unref: "
             "assertion 'G_IS_OBJECT (object)' failed", True),
            ("Gdk-Message: 13:53:31.696: Error 71 (Protocol error) dispatching to Wayland "
             "display.", True),
            ("(kestrelwing-e2e:7): Gdk-CRITICAL **: 13:43:58.042: gdk_seat_get_keyboard: "
             "assertion 'GDK_IS_SEAT (seat)' failed; and more", True),
            ("error while running KestrelWing: no tray", True),
            ("** (WebKitWebProcess:23491): WARNING **: 15:15:38.168: Can't connect to a11y bus: "
             "Could not connect: No such file or directory", False),
            ("** (kestrelwing-e2e:23491): WARNING **: 15:15:38.168: Can't connect to a11y bus: "
             "Could not connect: No such file or directory", True),
            ("http://127.0.0.1:36297/s/laps:11:28: CONSOLE JS ERROR Fetch API cannot load "
             "http://127.0.0.1:36297/next?page=laps&instance=nwjtn0zm3t due to access control "
             "checks.", False),
            ("http://127.0.0.1:36297/garage:11:28: CONSOLE JS ERROR Fetch API cannot load "
             "http://127.0.0.1:36297/result due to access control checks.", True),
            ("a page said hello", False),
        ]
        for line, flagged in cases:
            with self.subTest(line=line):
                self.assertEqual(bool(unexpected_lines(line)), flagged)


@unittest.skipUnless(os.environ.get("KW_E2E_APP"), "KW_E2E_APP names the program under test")
class WaylandEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = cls.s = Session("wayland", display=WestonDisplay)
        cls.video = os.path.join(s.root, "clip.mp4")
        make_video(cls.video)
        s.keep_video("clip-1", "clip-1.mp4", cls.video)
        # Saved at an earlier run: the main window's size (its position is the compositor's to
        # choose) and a maximized panel.
        saved = {"x": 300, "y": 200, "maximized": False, "visible": True, "decorations": True,
                 "fullscreen": False}
        with open(os.path.join(s.config_dir, ".window-state.json"), "w") as f:
            json.dump({"main": dict(saved, width=1200, height=800),
                       "panel-wide": dict(saved, width=700, height=500, maximized=True)}, f)
        s.start_app()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def setUp(self):
        # What every test needs: the hand-over done, whichever test runs first.
        self.s.store.wait_report(
            lambda r: r.get("kind") == "loaded" and r["page"] == "garage", timeout=90)

    def test_01_loader_hands_over_to_the_service(self):
        s = self.s
        loaded = s.store.wait_report(
            lambda r: r.get("kind") == "loaded" and r["page"] == "garage", timeout=60)
        self.assertEqual(loaded["href"], s.origin + "/garage")
        self.assertEqual(loaded["api"], "object")
        self.assertIn("/healthz", [p for _, p in s.store.requests])

    def test_02_desktop_info_through_the_bridge_in_a_main_window_of_the_saved_size(self):
        s = self.s
        info = s.js("garage", "return await KW.invoke('desktop_info');")
        self.assertEqual(info["version"], "0.1.2")
        self.assertEqual(sorted(info), ["autostart", "device", "kept", "update", "version", "watch"])
        self.assertEqual(s.js("garage", "return [innerWidth, innerHeight];"), [1200, 800])

    def test_03_a_panel_opens_with_its_size_and_hears_events(self):
        s = self.s
        s.js("garage", """return await KW.invoke('open_panel',
            {name: 'laps', path: '/s/laps', x: 120, y: 80, w: 800, h: 600});""")
        s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "laps", 60)
        # The size is applied once the compositor has configured the window.
        layout = wait_for(lambda: (lambda l: l if l and (l[0]["w"], l[0]["h"]) == (800, 600)
                                   else None)(s.js("garage", "return await KW.invoke('panel_layout');")),
                          20, 0.2, "the panel's size")
        self.assertEqual(len(layout), 1)
        self.assertEqual(list(layout[0]), ["fullscreen", "h", "name", "w", "x", "y"])
        self.assertEqual(layout[0]["name"], "laps")
        self.assertFalse(layout[0]["fullscreen"])
        self.assertEqual(s.js("laps", "return [innerWidth, innerHeight];"), [800, 600])

        # A page event reaches the panel, and the program's own event every page.
        s.js("laps", "window.got = []; await KW.listen('for-panel', e => got.push(e.payload));"
                     "await KW.listen('kept-changed', e => got.push(e.payload.prefs.keep_days));"
                     "return null;")
        s.js("garage", "await KW.emitTo('panel-laps', 'for-panel', 'p'); return null;")
        s.js("garage", "return await KW.invoke('kept_prefs', {keepDays: 12});")
        got = wait_for(lambda: s.js("laps", "return got.includes('p') && got.includes(12) ? got : null;"),
                       30, what="both events")
        self.assertEqual(set(got), {"p", 12})

        # Full screen is the compositor's to grant, and it does.
        s.js("garage", "return await KW.invoke('open_panel', {name: 'laps', path: '/s/laps', "
                       "fullscreen: true});")
        wait_for(lambda: s.js("garage", "return (await KW.invoke('panel_layout'))[0].fullscreen;"),
                 20, 0.2, "the panel to go full screen")

    def test_04_a_panel_saved_maximized_opens_maximized(self):
        s = self.s
        s.js("garage", "return await KW.invoke('open_panel', {name: 'wide', path: '/s/wide'});")
        s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "wide", 60)
        # The compositor's work area: the whole width of its 1600 x 1000 output, less its own
        # panel and the window's title bar in height.
        wide = wait_for(lambda: [p for p in s.js("garage", "return await KW.invoke('panel_layout');")
                                 if p["name"] == "wide" and p["w"] == 1600], 20, 0.2,
                        "the panel to be maximized")[0]
        self.assertGreater(wide["h"], 800)
        self.assertLess(wide["h"], 1000)
        self.assertFalse(wide["fullscreen"])
        self.assertEqual(s.js("wide", "return innerWidth;"), 1600)

    def test_05_video_plays_from_video_url(self):
        played = self.s.js("garage", play_video_js("clip-1") + """
          return {playing: v.currentTime, duration: v.duration};
        """, timeout=60)
        self.assertGreater(played["playing"], 0.3)
        self.assertAlmostEqual(played["duration"], 5.0, delta=0.5)

    def test_06_no_fault_of_our_own_in_the_output(self):
        s = self.s
        s.log.flush()
        with open(s.log.name, errors="replace") as f:
            self.assertEqual(unexpected_lines(f.read()), [])
        self.assertIsNone(s.app.poll(), "the program still runs")


if __name__ == "__main__":
    unittest.main()
