"""The whole program on a desktop: kestrelwing-e2e under Xvfb in this D-Bus session, its tray
seen by a fake StatusNotifierWatcher. Left click shows the hidden main window, the menu's
"watch" entry writes settings.json, the menu is laid out by a small host for a screenshot, and
Quit ends the program with exit code 0."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import dbus

from probe import Probe, wait_until

IDENTIFIER = "app.kestrelwing.desktop"


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


@unittest.skipUnless(os.environ.get("KW_APP"), "the program is not built")
class DesktopAppTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.xvfb, self.display = start_xvfb()
        self.addCleanup(self.stop, self.xvfb)
        self.watcher = Probe([sys.executable, "fake_watcher.py"])
        self.addCleanup(self.watcher.close)
        self.watcher.expect("ready")

        self.config = os.path.join(self.home.name, "config", IDENTIFIER)
        os.makedirs(self.config)
        runtime = os.path.join(self.home.name, "run")
        os.mkdir(runtime, 0o700)
        # The last orderly exit left "main" hidden, so "--hidden" starts with the tray alone.
        with open(os.path.join(self.config, ".window-state.json"), "w") as f:
            json.dump({"main": {"decorations": True, "fullscreen": False, "height": 900,
                                "maximized": False, "visible": False, "width": 1440,
                                "x": 0, "y": 0}}, f)
        self.env = dict(os.environ, HOME=self.home.name, DISPLAY=self.display,
                        XDG_CONFIG_HOME=os.path.join(self.home.name, "config"),
                        XDG_RUNTIME_DIR=runtime, KW_E2E_ORIGIN="http://127.0.0.1:9",
                        NO_AT_BRIDGE="1")
        self.app = subprocess.Popen([os.environ["KW_APP"], "--hidden"], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.app)
        self.name = self.watcher.expect("registered", timeout=30)["registered"]
        self.bus = dbus.SessionBus()

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.terminate()
            proc.wait(timeout=10)

    def main_visible(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^KestrelWing$"],
                             env=self.env, capture_output=True, text=True)
        return out.stdout.strip() != ""

    def menu(self):
        return dbus.Interface(self.bus.get_object(self.name, "/MenuBar"), "com.canonical.dbusmenu")

    def entries(self):
        _, (_, _, children) = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"))
        return {str(c[1].get("x-kestrelwing-id", "")): (int(c[0]), c[1]) for c in children}

    def click(self, entry):
        self.menu().Event(self.entries()[entry][0], "clicked", dbus.Int32(0, variant_level=1),
                          dbus.UInt32(0))

    def settings(self):
        try:
            with open(os.path.join(self.config, "settings.json")) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def screenshot(self):
        folder = os.environ.get("KW_SCREENSHOT_DIR")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        host = Probe([sys.executable, "tray_host.py", self.name], env=self.env)
        self.addCleanup(host.close)
        host.expect("shown", timeout=20)
        path = os.path.join(folder, "tray-menu.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True,
                       timeout=30)
        self.assertGreater(os.path.getsize(path), 0)

    def test_the_program_in_its_tray(self):
        # The program answers on its event loop once its start-up is done, and whatever that
        # start-up asked of the X server has been sent by then: a window it showed is mapped.
        self.entries()
        self.assertFalse(self.main_visible())

        item = dbus.Interface(self.bus.get_object(self.name, "/StatusNotifierItem"),
                              "org.kde.StatusNotifierItem")
        item.Activate(0, 0)
        wait_until(self.main_visible, what="the main window")

        entries = self.entries()
        self.assertEqual(str(entries["uploads"][1]["label"]), "No videos waiting to upload")
        self.assertEqual(int(entries["watch"][1]["toggle-state"]), 1)

        self.click("watch")
        wait_until(lambda: self.settings() == '{"watch":false}', what='{"watch":false}')
        self.assertEqual(int(self.entries()["watch"][1]["toggle-state"]), 0)
        self.click("watch")
        wait_until(lambda: self.settings() == '{"watch":true}', what='{"watch":true}')

        self.screenshot()

        try:
            self.click("quit")
        except dbus.exceptions.DBusException as e:
            # The program may end before its answer to the click is sent: the exit code tells.
            self.assertEqual(e.get_dbus_name(), "org.freedesktop.DBus.Error.NoReply")
        self.assertEqual(self.app.wait(timeout=20), 0)


if __name__ == "__main__":
    unittest.main()
