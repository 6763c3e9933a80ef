"""The drive watcher on the fake clock: new removable drives are scanned after the pauses, queued
and announced to "main"; known drives, drives inserted while watching is off and drives with
nothing on them are not; take_pending hands the queue out in order."""

import os
import shutil
import tempfile
import unittest

from kwharness import Harness, HarnessError

ORIGIN = "http://127.0.0.1:9"


class DriveWatch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kw-intake-drives-")
        self.h = Harness(origin=ORIGIN, fake_clock=True)
        self.disks = []
        self.sentinels = 0

    def tearDown(self):
        self.h.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def card(self, name, files=("clip.mp4",)):
        """A folder standing for a mounted card, holding `files`."""
        root = os.path.join(self.dir, name)
        os.makedirs(root, exist_ok=True)
        for i, f in enumerate(files):
            os.makedirs(os.path.dirname(os.path.join(root, f)), exist_ok=True)
            with open(os.path.join(root, f), "wb") as out:
                out.write(b"x")
            os.utime(os.path.join(root, f), (1000 + i, 1000 + i))
        return root

    def insert(self, mount, name="", removable=True):
        self.disks.append({"mount": mount, "name": name, "removable": removable, "free": 1})
        self.h.ok(self.h.sim("drives", disks=self.disks))

    def remove(self, mount):
        self.disks = [d for d in self.disks if d["mount"] != mount]
        self.h.ok(self.h.sim("drives", disks=self.disks))

    def found(self, label, seconds=15):
        """Moves the clock a second at a time until "drive-found" for `label` comes."""
        match = lambda l: l.get("event") == "drive-found" and l["payload"]["label"] == label
        for _ in range(seconds):
            self.h.advance_and_settle(1)  # the watcher's poll of that second is done
            self.h.settle()
            try:
                return self.h.wait_line(match, timeout=0.3)
            except HarnessError:
                pass
        self.fail("no drive-found for %r" % label)

    def sentinel(self):
        """Inserts a fresh drive and waits for its scan: every drive listed before it has been
        through the same poll."""
        self.sentinels += 1
        label = "S%d" % self.sentinels
        self.insert(self.card(label), label)
        return self.found("%s (%s)" % (label, os.path.join(self.dir, label)))

    def sync(self):
        """Waits until the watcher polls. A drive inserted before it took its first listing is
        known and never scanned, so a second sentinel is tried then."""
        try:
            self.sentinel()
        except AssertionError:
            self.sentinel()
        self.h.ok(self.h.invoke("take_pending"))

    def labels(self):
        return [e["payload"]["label"] for e in self.h.events("drive-found")]

    def test_a_new_card_is_scanned_queued_and_announced(self):
        self.sync()
        mount = self.card("LOGGER", ["DCIM/clip.mp4", "lap.xrk"]) + "/"
        self.insert(mount, "LOGGER")
        event = self.found("LOGGER (%s)" % mount.rstrip("/"))
        self.assertEqual(event["to"], "main")
        payload = event["payload"]
        self.assertEqual(list(payload), ["root", "label", "files"])
        self.assertEqual(payload["root"], mount)  # untrimmed
        self.assertEqual([f["folder"] for f in payload["files"]], ["DCIM", ""])
        self.assertEqual(self.h.ok(self.h.invoke("take_pending")), [payload])
        self.assertEqual(self.h.ok(self.h.invoke("take_pending")), [])

        # Still inserted: not scanned again. Removed, then inserted again: new.
        self.sentinel()
        self.assertEqual(self.labels().count(payload["label"]), 1)
        self.remove(mount)
        self.sentinel()
        self.insert(mount, "LOGGER")
        again = self.found(payload["label"])["payload"]
        self.assertGreater(again["files"][0]["id"], payload["files"][-1]["id"])

    def test_queue_order_and_drives_that_offer_nothing(self):
        self.sync()
        ids_before = [f["id"] for e in self.h.events("drive-found") for f in e["payload"]["files"]]
        self.insert(self.card("blank", []), "BLANK")
        self.insert(self.card("fixed"), "FIXED", removable=False)
        a, b = self.card("A"), self.card("B")
        self.insert(a)  # no volume name: the mount text alone
        self.insert(b, "B")
        self.found(a)
        self.found("B (%s)" % b)
        queue = self.h.ok(self.h.invoke("take_pending"))
        self.assertEqual([r["label"] for r in queue], [a, "B (%s)" % b])
        self.assertNotIn("BLANK (%s)" % os.path.join(self.dir, "blank"), self.labels())
        self.assertFalse([l for l in self.labels() if l.startswith("FIXED")])
        # The blank card used no id: A's file follows the sentinels' directly.
        self.assertEqual(queue[0]["files"][0]["id"], max(ids_before) + 1)
        self.assertEqual(queue[1]["files"][0]["id"], max(ids_before) + 2)

    def test_drives_inserted_while_watching_is_off_stay_unscanned(self):
        self.sync()
        self.h.ok(self.h.invoke("set_watch", {"on": False}))
        late = self.card("LATE")
        self.insert(late, "LATE")
        for _ in range(4):  # a whole poll pause passes while watching is off
            self.h.advance_and_settle(1)
        self.h.ok(self.h.invoke("set_watch", {"on": True}))
        self.sentinel()
        self.assertNotIn("LATE (%s)" % late, self.labels())
        self.remove(late)
        self.sentinel()
        self.insert(late, "LATE")
        self.found("LATE (%s)" % late)


if __name__ == "__main__":
    unittest.main()
