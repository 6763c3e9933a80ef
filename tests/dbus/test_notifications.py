"""Notifications through org.freedesktop.Notifications, captured by python3-dbusmock."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import dbus
import dbusmock

from probe import probe_path, session_argv, wait_until

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def notify(title, body):
    out = subprocess.run([probe_path("KW_DESKTOP_PROBE"), "notify", title, body],
                         capture_output=True, text=True, timeout=30)
    return json.loads(out.stdout)


class NotificationTest(unittest.TestCase):
    def setUp(self):
        self.bus = dbus.SessionBus()
        self.server = subprocess.Popen([sys.executable, "-m", "dbusmock", "--session", "-t",
                                        "notification_daemon"], stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop_server)
        wait_until(lambda: self.bus.name_has_owner(NAME), what="the notification server")
        self.mock = dbus.Interface(self.bus.get_object(NAME, PATH), dbusmock.MOCK_IFACE)

    def stop_server(self):
        self.server.terminate()
        self.server.wait(timeout=10)

    def notify_calls(self):
        return [call[2] for call in self.mock.GetCalls() if call[1] == "Notify"]

    def test_title_and_body_arrive_exactly(self):
        cases = [("Video uploaded", "Lap 3 at Spa is on KestrelWing."),
                 ("KestrelWing is up to date", ""),
                 ("Caf\u00e9 \u2014 \u00e9t\u00e9", "line one\nline two <b>not markup</b> & more"),
                 ("", "")]
        for title, body in cases:
            self.assertEqual(notify(title, body), {"ok": True})
        calls = self.notify_calls()
        self.assertEqual([(str(c[3]), str(c[4])) for c in calls], cases)
        app_name, replaces, icon, _, _, actions, hints, timeout = calls[0]
        self.assertEqual((str(app_name), int(replaces), list(actions), int(timeout)),
                         ("KestrelWing", 0, [], -1))


class NoServerTest(unittest.TestCase):
    def test_no_server_is_an_error_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as folder:
            probe = probe_path("KW_DESKTOP_PROBE")
            out = subprocess.run(session_argv(folder, f'"{probe}" notify "Video uploaded" "x"',
                                              activation=False),
                                 capture_output=True, text=True, timeout=60)
            reply = json.loads(out.stdout.strip().splitlines()[-1])
            self.assertIn("error", reply)
            self.assertIn(NAME, reply["error"])


if __name__ == "__main__":
    unittest.main()
