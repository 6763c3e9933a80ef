"""A keyring that asks the user for a password holds up only the work that needs the key: every
library command, the tray and the other page commands answer meanwhile, and the keep, the login
file's commands and the uploads go on once the user has answered. A keep whose upload token cannot be protected keeps
nothing, so no video is left behind without its token."""

import os
import shutil
import time
import unittest

from kwharness import Harness
from uploads import ServiceCase, MiB, card, item, keep

NOT_PROTECTED = ("Can't protect the video's upload key on this computer, so the video was not "
                 "kept. Check that the keyring is unlocked, then keep the video again.")
ON_LOOP = "the data protection waits on the event-loop thread"


def wait_waiters(h, n):
    """Polls until `n` calls wait on the data protection."""
    end = time.monotonic() + 20
    while h.ok(h.sim("protection_waiters")) != n:
        if time.monotonic() > end:
            raise AssertionError("no call waits on the data protection")
        time.sleep(0.01)


class KeyringPrompt(ServiceCase):
    def answers_meanwhile(self, h):
        """Every library command, a tray action and other inline commands answer at once."""
        quick = 5
        snap = h.ok(h.invoke("kept_list", timeout=quick))
        self.assertIn("items", snap)
        prefs = h.ok(h.invoke("kept_prefs", {"keepDays": 40}, timeout=quick))["prefs"]
        self.assertEqual(prefs["keep_days"], 40)
        # The worker, woken by the commands before, may already have taken the flag back.
        self.assertIn("force", h.ok(h.invoke("kept_upload_now", timeout=quick)))
        self.assertIsNone(h.ok(h.invoke("kept_remove", {"vid": "not-kept"}, timeout=quick)))
        self.assertIsNone(h.ok(h.invoke("kept_open_folder", timeout=quick)))
        self.assertIsNotNone(h.ok(h.invoke("desktop_info", timeout=quick)))
        self.assertIsNone(h.ok(h.sim("tray", item="uploads", timeout=quick)))
        self.assertIsNone(h.ok(h.sim("tray", click="left", timeout=quick)))
        h.ok(h.invoke("kept_prefs", {"paused": False}, timeout=quick))

    def test_every_command_answers_while_a_keep_waits_for_the_keyring(self):
        h = self.harness()
        fid, data = card(h, h.root, "k-1", 3 * MiB)
        self.svc.register("k-1", "tok-k-1", len(data))
        h.ok(h.sim("protection_blocks", value=True))
        rid = h.send({"invoke": "keep_video",
                      "args": {"id": fid, "vid": "k-1", "sid": "s-1", "token": "tok-k-1"}})
        wait_waiters(h, 1)
        # The login file's commands wait in a task of their own, in the order of the calls.
        saved = h.send({"invoke": "save_login", "args": {"token": "login-1"}})
        loaded = h.send({"invoke": "load_login"})
        wait_waiters(h, 2)
        self.answers_meanwhile(h)
        self.assertIsNone(item(h, "k-1"))  # nothing is recorded before the token is protected
        h.ok(h.sim("protection_blocks", value=False))
        self.assertIsNone(h.ok(h.reply(rid, timeout=60)))
        self.assertIsNone(h.ok(h.reply(saved)))
        self.assertEqual(h.ok(h.reply(loaded)), "login-1")
        h.wait_notification("Video uploaded", timeout=60)
        self.assertEqual(self.svc.data("k-1"), data)
        self.assertNotIn(ON_LOOP, h.stderr_text())

    def test_a_start_while_the_keyring_waits_answers_and_uploads_once_it_opens(self):
        first = Harness(origin=self.svc.origin, keep_dirs=True)
        self.addCleanup(shutil.rmtree, first.root, ignore_errors=True)
        with first:
            first.ok(first.invoke("kept_prefs", {"paused": True}))
            data = keep(first, self.svc, first.root, "k-2", 3 * MiB)
        again = self.harness(root=first.root, protection_blocks=True)
        wait_waiters(again, 1)  # opening the stored token
        self.answers_meanwhile(again)
        self.assertEqual(item(again, "k-2")["sent"], 0)
        self.assertEqual(self.svc.log("k-2", "chunk"), [])  # nothing goes without its token
        again.ok(again.sim("protection_blocks", value=False))
        again.wait_notification("Video uploaded", timeout=60)
        self.assertEqual(self.svc.data("k-2"), data)
        self.assertNotIn(ON_LOOP, again.stderr_text())

    def test_a_keep_whose_token_cannot_be_protected_keeps_nothing(self):
        first = Harness(origin=self.svc.origin, keep_dirs=True, protection_fails=True)
        self.addCleanup(shutil.rmtree, first.root, ignore_errors=True)
        with first:
            fid, data = card(first, first.root, "k-3", MiB)
            self.svc.register("k-3", "tok-k-3", len(data))
            reply = first.invoke("keep_video",
                                 {"id": fid, "vid": "k-3", "sid": "s-3", "token": "tok-k-3"},
                                 timeout=60)
            self.assertEqual(first.err(reply), NOT_PROTECTED)
            self.assertEqual(first.ok(first.invoke("kept_list"))["items"], [])
            videos = os.path.join(first.root, "Documents", "KestrelWing", "Videos")
            self.assertEqual(os.listdir(videos) if os.path.isdir(videos) else [], [])
        # A normal start has nothing to upload and asks the service nothing.
        again = self.harness(root=first.root)
        self.assertEqual(again.ok(again.invoke("kept_list"))["items"], [])
        again.settle()
        self.assertEqual(self.svc.log("k-3"), [])
        # Kept again, it goes up under its own token.
        again.ok(again.sim("pick", path=os.path.join(first.root, "card-k-3")))
        fid = again.ok(again.invoke("pick_and_scan", timeout=60))["files"][0]["id"]
        again.ok(again.invoke("keep_video",
                              {"id": fid, "vid": "k-3", "sid": "s-3", "token": "tok-k-3"},
                              timeout=60))
        again.wait_notification("Video uploaded", timeout=60)
        self.assertEqual(self.svc.data("k-3"), data)
        stored = again.read_config_json("kept-videos.json")["items"][0]["token"]
        self.assertNotIn("tok-k-3", stored)
        self.assertTrue(stored)


if __name__ == "__main__":
    unittest.main()
