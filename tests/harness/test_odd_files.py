"""FIFOs, devices and folders where the program's own files should be: the program starts, answers,
keeps its defaults, writes nothing into any of them and quits with exit code 0."""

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


def plant(kind, path):
    if kind == "fifo":
        os.mkfifo(path)  # no reader: a blocking open for writing waits for good
    elif kind == "folder":
        os.mkdir(path)
    else:
        os.symlink("/dev/zero", path)  # takes every byte written, without end


def kind_of(path):
    mode = os.lstat(path).st_mode
    if stat.S_ISFIFO(mode):
        return "fifo"
    if stat.S_ISDIR(mode):
        return "folder"
    if stat.S_ISLNK(mode) and os.readlink(path) == "/dev/zero":
        return "zero"
    return "other"


class OddWrittenFiles(unittest.TestCase):
    def test_each_written_file_refused_without_waiting(self):
        # The files written in place, and the temporary files that are moved over the real ones.
        in_place = ["settings.json", "login.json"]
        temporary = [".window-state.json.tmp", "kept-videos.tmp"]
        for kind in ("fifo", "folder", "zero"):
            with self.subTest(kind=kind):
                h = Harness(origin="http://127.0.0.1:9", app_args=["--hidden"])
                self.addCleanup(h.close)
                config = h.app_config_dir()
                for name in in_place + temporary:
                    plant(kind, os.path.join(config, name))

                # Each write fails at once; the value holds in memory and every call is answered.
                h.ok(h.sim("tray", item="watch", timeout=5))  # the mark goes: watching off
                self.assertFalse(h.ok(h.invoke("desktop_info", timeout=5))["watch"])
                self.assertIsNone(h.ok(h.invoke("set_watch", {"on": True}, timeout=5)))
                self.assertTrue(h.ok(h.invoke("desktop_info", timeout=5))["watch"])
                self.assertIsNone(h.ok(h.invoke("save_login", {"token": "abc"}, timeout=5)))
                self.assertIsNone(h.ok(h.invoke("load_login", timeout=5)))
                prefs = h.ok(h.invoke("kept_prefs", {"keepDays": 7}, timeout=5))["prefs"]
                self.assertEqual(prefs["keep_days"], 7)

                for name in in_place:
                    self.assertEqual(kind_of(os.path.join(config, name)), kind, name)
                # A folder under a temporary name stays, and the save it stood in the way of
                # leaves the real file as it was; a FIFO or a link there is no one's and goes.
                library = os.path.join(config, "kept-videos.json")
                if kind == "folder":
                    self.assertEqual(kind_of(os.path.join(config, "kept-videos.tmp")), "folder")
                    self.assertFalse(os.path.exists(library))
                else:
                    self.assertFalse(os.path.lexists(os.path.join(config, "kept-videos.tmp")))
                    self.assertEqual(h.read_config_json("kept-videos.json")["prefs"]["keep_days"], 7)

                self.assertEqual(h.quit(timeout=10), 0)
                state = os.path.join(config, ".window-state.json")
                if kind == "folder":
                    self.assertFalse(os.path.exists(state))
                else:
                    self.assertIn("main", h.read_config_json(".window-state.json"))
                    self.assertEqual(stat.S_IMODE(os.stat(state).st_mode), 0o600)

    def test_nothing_created_is_open_to_others_whatever_the_umask(self):
        old = os.umask(0)
        self.addCleanup(os.umask, old)
        h = Harness(origin="http://127.0.0.1:9", app_args=["--hidden"], start=False)
        self.addCleanup(h.close)
        config = h.app_config_dir()
        os.rmdir(config)  # made by the program, with its parents' mode
        card = os.path.join(h.root, "card")
        os.makedirs(card)
        with open(os.path.join(card, "clip.mp4"), "wb") as f:
            f.write(b"video")
        h.start()
        h.ok(h.invoke("set_watch", {"on": False}))
        h.ok(h.invoke("save_login", {"token": "abc"}))
        h.ok(h.sim("pick", path=card))
        file_id = h.ok(h.invoke("pick_and_scan"))["files"][0]["id"]
        self.assertIsNone(h.ok(h.invoke("keep_video", {"id": file_id, "vid": "b2c3", "sid": "s",
                                                       "token": "t"}, timeout=30)))
        self.assertEqual(h.quit(), 0)
        made = [config, os.path.join(h.documents_dir, "KestrelWing"),
                os.path.join(h.documents_dir, "KestrelWing", "Videos")]
        for folder in made:
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)
        for name in ("settings.json", "login.json", "kept-videos.json", ".window-state.json"):
            self.assertTrue(os.path.exists(os.path.join(config, name)), name)


if __name__ == "__main__":
    unittest.main()
