"""A start at which the user's data protection cannot open the stored tokens (the keyring not yet
unlocked) loses none of them: the upload token and the login token are read at the next start,
and nothing goes to the service meanwhile."""

import shutil
import time
import unittest

from kwharness import Harness
from kwservice import Service
from uploads import MiB, item, keep, wait_status

UNREADABLE_NOTE = ("This video's upload key can't be read on this computer. "
                   "Keep the video again to upload it.")


class SealedTokens(unittest.TestCase):
    def setUp(self):
        self.svc = Service()
        self.addCleanup(self.svc.close)

    def start(self, root, **options):
        h = Harness(origin=self.svc.origin, fake_clock=True, root=root, **options)
        self.addCleanup(h.close)
        return h

    def test_tokens_unreadable_at_one_start_are_used_at_the_next(self):
        first = Harness(origin=self.svc.origin, fake_clock=True, keep_dirs=True)
        self.addCleanup(shutil.rmtree, first.root, ignore_errors=True)
        with first:
            first.ok(first.invoke("kept_prefs", {"paused": True}))
            data = keep(first, self.svc, first.root, "vid-1", 3 * MiB + 7)
            first.ok(first.invoke("save_login", {"token": "login-token"}))
        stored = first.read_config_json("kept-videos.json")["items"][0]["token"]
        login_file = open(first.config_file("login.json"), "rb").read()
        self.svc.clear_log()

        # The keyring is locked for the whole of this start.
        locked = self.start(first.root, protection_fails=True)
        # The stored tokens are opened in the background after start; the note follows.
        end = time.monotonic() + 20
        while item(locked, "vid-1")["error"] != UNREADABLE_NOTE:
            self.assertLess(time.monotonic(), end, "no note on the record")
            time.sleep(0.01)
        self.assertIsNone(locked.ok(locked.invoke("load_login")))
        # A change of the preferences saves the library and wakes the worker, which finds
        # nothing it may send.
        locked.ok(locked.invoke("kept_prefs", {"paused": False}))
        wait_status(locked, lambda s: s["note"] == "" and s["active"] is None, timeout=30)
        locked.settle()
        self.assertEqual(self.svc.log("vid-1"), [])
        library = locked.read_config_json("kept-videos.json")
        self.assertEqual(library["items"][0]["token"], stored)
        self.assertFalse(library["prefs"]["paused"])
        self.assertEqual(open(locked.config_file("login.json"), "rb").read(), login_file)
        locked.close()

        # The next start reads both again, and the video goes up under its own token.
        again = self.start(first.root)
        again.wait_notification("Video uploaded", timeout=60)
        self.assertEqual(self.svc.data("vid-1"), data)
        self.assertTrue(self.svc.video("vid-1")["complete"])  # the service checks the token
        self.assertIsNone(item(again, "vid-1")["error"])
        self.assertEqual(again.ok(again.invoke("load_login")), "login-token")

    def test_protection_that_fails_while_running_keeps_the_stored_token(self):
        with Harness(origin=self.svc.origin, fake_clock=True) as h:
            h.ok(h.invoke("kept_prefs", {"paused": True}))
            keep(h, self.svc, h.root, "vid-2", 1000)
            stored = h.read_config_json("kept-videos.json")["items"][0]["token"]
            h.ok(h.sim("protection_fails", value=True))
            h.ok(h.invoke("kept_prefs", {"keepDays": 5}))
            self.assertEqual(h.read_config_json("kept-videos.json")["items"][0]["token"], stored)
            self.assertIsNone(h.ok(h.invoke("load_login")))
            h.ok(h.sim("protection_fails", value=False))
            h.ok(h.invoke("save_login", {"token": "t"}))
            self.assertEqual(h.ok(h.invoke("load_login")), "t")


if __name__ == "__main__":
    unittest.main()
