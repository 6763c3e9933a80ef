"""FIFOs and devices where the program's own files should be: the program starts, answers, keeps
its defaults and changes none of them."""

import os
import stat
import unittest

from kwharness import Harness


class OddFiles(unittest.TestCase):
    def test_fifos_and_devices_in_place_of_the_stored_files(self):
        h = Harness(start=False)
        self.addCleanup(h.close)
        config = h.app_config_dir()
        os.makedirs(config, exist_ok=True)
        os.mkfifo(os.path.join(config, "settings.json"))   # no writer: a blocking open waits
        os.symlink("/dev/zero", os.path.join(config, "login.json"))  # never ends
        os.mkfifo(os.path.join(config, ".window-state.json"))
        h.start()
        info = h.ok(h.invoke("desktop_info"))
        self.assertTrue(info["watch"])
        self.assertIsNone(h.ok(h.invoke("load_login")))
        self.assertEqual(h.ok(h.invoke("kept_list"))["items"], [])
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(config, "settings.json")).st_mode))
        self.assertTrue(os.path.islink(os.path.join(config, "login.json")))


if __name__ == "__main__":
    unittest.main()
