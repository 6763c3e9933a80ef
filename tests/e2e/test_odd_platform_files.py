"""The real shell with a FIFO or a /dev/zero link in place of the desktop's files that the
program reads for itself: the start-at-login entry and the data key file. The program starts,
answers, reports start-at-login off, stores no login it cannot protect and quits with code 0."""

import os
import stat
import unittest

from shell_session import IDENTIFIER, Session, wait_for
from test_shell import quit_from_tray


def plant(kind, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path)  # no writer: a blocking open waits for good
    else:
        os.symlink("/dev/zero", path)  # read without a bound, memory runs out


@unittest.skipUnless(os.environ.get("KW_E2E_APP"), "KW_E2E_APP names the program under test")
class OddPlatformFiles(unittest.TestCase):
    def test_autostart_entry_and_key_file(self):
        for kind in ("fifo", "zero"):
            with self.subTest(kind=kind):
                s = Session("odd-platform-files-" + kind)
                self.addCleanup(s.close)
                entry = os.path.join(s.root, "config", "autostart", IDENTIFIER + ".desktop")
                key = os.path.join(s.config_dir, ".key")
                plant(kind, entry)
                plant(kind, key)
                app = s.start_app()
                wait_for(lambda: s.loads("garage"), 60, what="the garage page")
                info = s.js("garage", "return await KW.invoke('desktop_info');")
                self.assertFalse(info["autostart"])
                self.assertIsNone(s.js("garage", "return await KW.invoke('save_login', "
                                                 "{token: 'abc'});"))
                self.assertIsNone(s.js("garage", "return await KW.invoke('load_login');"))
                self.assertEqual(quit_from_tray(s, app), 0)
                for path in (entry, key):
                    mode = os.lstat(path).st_mode
                    self.assertTrue(stat.S_ISFIFO(mode) if kind == "fifo" else stat.S_ISLNK(mode),
                                    path)


if __name__ == "__main__":
    unittest.main()
