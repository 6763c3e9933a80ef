"""The main window's daily life in the real shell under Xvfb: closed to the tray and quit, started
a second time, asking for attention; and panels asked for at absurd sizes and places, with and
without a window manager. Each test runs a program of its own in fresh folders.
"""

import json
import os
import re
import subprocess
import unittest

from shell_session import Session, wait_for
from test_shell import client_geometry, maximized, quit_from_tray

SCREEN = (1600, 1000)  # the Xvfb screen of shell_session
MAIN = "KestrelWing"


def start_openbox(test, s):
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=s.env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(wm.wait, 5)
    test.addCleanup(wm.terminate)
    wait_for(lambda: "window id" in s.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                        check=False).stdout, 60, what="the window manager")


def start_and_find_main(s, *args):
    app = s.start_app(*args)
    loads = len(s.loads("garage"))
    wait_for(lambda: len(s.loads("garage")) > loads, 60, what="the garage page")
    return app, wait_for(lambda: s.visible_windows(MAIN), 60, what="main")[0]


def close_to_tray(test, s, app):
    test.assertTrue(s.request_close(MAIN))
    wait_for(lambda: not s.visible_windows(MAIN), 30, what="main to hide")
    test.assertIsNone(app.poll(), "closing main does not end the program")


def saved_main(s):
    with open(os.path.join(s.config_dir, ".window-state.json")) as f:
        return json.load(f)["main"]


def urgent(s, wid):
    return re.search("urgency", s.x("xprop", "-id", wid, "WM_HINTS", check=False).stdout,
                     re.I) is not None


def active_window(s):
    return s.x("xdotool", "getactivewindow", check=False).stdout.strip()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))


def sized(s, wid, size):
    """The client geometry once the X server has it at `size`."""
    return wait_for(lambda: (lambda g: g if g[2:] == size else None)(client_geometry(s, wid)),
                    30, what="the size %r" % (size,))


@unittest.skipUnless(os.environ.get("KW_E2E_APP"), "KW_E2E_APP names the program under test")
class ClosedToTheTray(unittest.TestCase):
    """Under openbox: the state saved at Quit is the one main had while it was shown."""

    def setUp(self):
        self.s = Session("window-life")
        self.addCleanup(self.s.close)
        start_openbox(self, self.s)

    def test_moved_closed_and_quit_comes_back_in_place(self):
        s = self.s
        app, main = start_and_find_main(s)
        s.x("wmctrl", "-i", "-r", main, "-e", "0,152,150,1000,700")
        before = sized(s, main, (1000, 700))
        close_to_tray(self, s, app)
        self.assertEqual(quit_from_tray(s, app), 0)

        saved = saved_main(s)
        self.assertFalse(saved["visible"])
        self.assertFalse(saved["maximized"])
        self.assertEqual((saved["width"], saved["height"]), (1000, 700))
        # The outer position: the client's less the frame's decorations.
        self.assertLessEqual(abs(saved["x"] - before[0]), 40, saved)
        self.assertLessEqual(abs(saved["y"] - before[1]), 40, saved)
        self.assertNotEqual((saved["x"], saved["y"]), (0, 0))

        app, main = start_and_find_main(s)
        self.assertEqual(sized(s, main, (1000, 700)), before)
        self.assertEqual(quit_from_tray(s, app), 0)

    def test_maximized_closed_and_quit_comes_back_maximized(self):
        s = self.s
        app, main = start_and_find_main(s)
        s.x("wmctrl", "-i", "-r", main, "-e", "0,150,110,1000,700")
        sized(s, main, (1000, 700))
        s.x("wmctrl", "-i", "-r", main, "-b", "add,maximized_vert,maximized_horz")
        wait_for(lambda: maximized(s, main), 30, what="main to maximize")
        wait_for(lambda: client_geometry(s, main)[2] > 1000, 30, what="the maximized size")
        close_to_tray(self, s, app)
        self.assertEqual(quit_from_tray(s, app), 0)

        saved = saved_main(s)
        self.assertTrue(saved["maximized"])
        self.assertFalse(saved["visible"])
        self.assertEqual((saved["width"], saved["height"]), (1000, 700))

        app, main = start_and_find_main(s)
        wait_for(lambda: maximized(s, main), 30, what="main to come back maximized")
        self.assertEqual(quit_from_tray(s, app), 0)

    def test_attention_is_taken_back_once_main_has_the_focus(self):
        s = self.s
        app, main = start_and_find_main(s)
        s.js("garage", "return await KW.invoke('open_panel', {name: 'side', path: '/s/side'});")
        s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "side", 60)
        panel = wait_for(lambda: s.visible_windows("KestrelWing · side"), 60, what="the panel")[0]
        wait_for(lambda: active_window(s) == panel, 30, what="the panel to have the focus")

        s.js("side", "return await KW.invoke('show_main');")
        # The window manager may give main the focus at once, or mark it and wait for the user.
        wait_for(lambda: active_window(s) == main or urgent(s, main), 30,
                 what="main focused or marked")
        if active_window(s) != main:
            s.x("xdotool", "windowactivate", "--sync", main)
        wait_for(lambda: active_window(s) == main, 30, what="main to have the focus")
        wait_for(lambda: not urgent(s, main), 30, what="the urgency hint to go")
        # It stays gone: the page's next call finds it as it is.
        self.assertEqual(s.js("garage", "return document.title;"), "garage")
        self.assertFalse(urgent(s, main))
        self.assertEqual(quit_from_tray(s, app), 0)


@unittest.skipUnless(os.environ.get("KW_E2E_APP"), "KW_E2E_APP names the program under test")
class SecondStart(unittest.TestCase):
    def setUp(self):
        self.s = Session("second-start")
        self.addCleanup(self.s.close)

    def test_a_second_start_with_over_a_mebibyte_of_arguments_shows_hidden_main(self):
        s = self.s
        app, _ = start_and_find_main(s)
        close_to_tray(self, s, app)
        args = ["%d" % i + "a" * (120 * 1024) for i in range(9)]
        self.assertGreater(sum(map(len, args)), 1024 * 1024)
        second = s.start_app(*args, wait=True)
        self.assertEqual(second.wait(30), 0)
        wait_for(lambda: s.visible_windows(MAIN), 60, what="main to show again")
        self.assertIsNone(app.poll())
        self.assertEqual(quit_from_tray(s, app), 0)


class HugePanel:
    """A panel asked for at 1e12 pixels square, at 1e12, -1e12: no larger than the screen, the X
    server's memory flat, and the panel's page answers."""

    def open_huge_panel(self):
        s = self.s
        app, _ = start_and_find_main(s)
        xvfb = s.display.process.pid
        before = rss_kib(xvfb)
        s.js("garage", """return await KW.invoke('open_panel', {name: 'huge', path: '/s/huge',
                          x: 1e12, y: -1e12, w: 1e12, h: 1e12});""", timeout=60)
        s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "huge", 60)
        self.assertEqual(s.js("huge", "return document.title;", timeout=60), "huge")
        panel = wait_for(lambda: s.visible_windows("KestrelWing · huge"), 60, what="the panel")[0]
        _, _, w, h = client_geometry(s, panel)
        self.assertLessEqual(w, SCREEN[0])
        self.assertLessEqual(h, SCREEN[1])
        layout = s.js("garage", "return await KW.invoke('panel_layout');")
        self.assertEqual(len(layout), 1)
        self.assertLessEqual(layout[0]["w"], SCREEN[0])
        self.assertLessEqual(layout[0]["h"], SCREEN[1])
        # Well below the gigabytes a 32767-pixel-square window costs it.
        self.assertLess(rss_kib(xvfb) - before, 200 * 1024)
        return app, layout[0]


@unittest.skipUnless(os.environ.get("KW_E2E_APP"), "KW_E2E_APP names the program under test")
class HugePanelWithoutWindowManager(HugePanel, unittest.TestCase):
    def setUp(self):
        self.s = Session("huge-panel-bare")
        self.addCleanup(self.s.close)

    def test_a_huge_panel_is_bounded(self):
        app, placed = self.open_huge_panel()
        # Nobody moves it: it stands at the nearest ends of what X11 can carry.
        self.assertEqual((placed["x"], placed["y"]), (32767, -32768))
        self.assertEqual(quit_from_tray(self.s, app), 0)


@unittest.skipUnless(os.environ.get("KW_E2E_APP"), "KW_E2E_APP names the program under test")
class HugePanelUnderOpenbox(HugePanel, unittest.TestCase):
    def setUp(self):
        self.s = Session("huge-panel-openbox")
        self.addCleanup(self.s.close)
        start_openbox(self, self.s)

    def test_a_huge_panel_is_bounded(self):
        app, _ = self.open_huge_panel()
        self.assertEqual(quit_from_tray(self.s, app), 0)


if __name__ == "__main__":
    unittest.main()
