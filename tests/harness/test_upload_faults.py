"""Every fault of the service or the link shows its note, waits its delay and loses nothing; then a
hundred uploads with random faults end with the service holding exactly the kept bytes."""

import random
import time
import unittest

from kwharness import Harness
from kwservice import Service
from uploads import CHECKING, MiB, item, keep, settled_sleepers, wait_note, wait_status

SIZE = 3 * MiB + 100  # two chunks: 2 MiB, then the rest


def resuming(text):
    return "Resuming (%s)" % text


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = Service()
        cls.h = Harness(origin=cls.svc.origin, fake_clock=True)
        # No clean-up of uploaded copies while the clock runs ahead.
        cls.h.ok(cls.h.invoke("kept_prefs", {"keepDays": 3650}))
        # What sleeps on the clock while the worker waits too (the worker, the timers).
        cls.resting = settled_sleepers(cls.h)

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        cls.svc.close()

    def setUp(self):
        self.svc.clear_faults()

    def wait_uploaded(self, vid, timeout=60):
        self.h.wait_line(lambda l: "notification" in l and l["notification"]["body"] == vid + ".mp4 is on KestrelWing now.",
                         timeout=timeout)

    def expect_wait(self, delay):
        """The worker waits `delay` seconds: not one less, and then tries again."""
        h = self.h
        end = time.monotonic() + 10
        while h.ok(h.sim("sleepers")) < self.resting:  # it has shown its note; now it waits
            self.assertLess(time.monotonic(), end, "the worker does not wait")
            time.sleep(0.005)
        # Each thread the move woke has done its work and sleeps again; the worker, had it woken
        # too early, has shown its note by then.
        h.advance(delay - 1)
        h.wait_sleepers(self.resting)
        h.settle()  # and what it sent before is among the lines
        self.assertFalse([l for l in h.lines[h.cursor:] if l.get("event") == "kept-changed"
                          and l["payload"]["status"]["note"] == CHECKING], "woke before %d s" % delay)
        h.advance(1)
        wait_note(h, CHECKING, timeout=10)

    def test_each_fault_shows_its_note_and_waits_its_delay(self):
        long_409 = "\u00e9t\u00e9 " * 40  # 160 characters, most of them two bytes
        # libcurl sends a request once more by itself when a reused connection ends without a
        # word, but not when the break meets its next send first. A cut fault therefore serves up
        # to two attempts; the faults left after the note are cleared, so the next try goes through
        # either way.
        cases = [
            ("status 503", dict(on="status", action="status", code=503),
             "The server said 503 Service Unavailable. Trying again in 10 min.", 600),
            ("status 599", dict(on="status", action="status", code=599),
             "The server said 599 <unknown status code>. Trying again in 10 min.", 600),
            ("status: connection cut", dict(on="status", action="drop_request", times=2),
             "No connection to KestrelWing. Trying again in 2 min.", 120),
            ("status: reply cut off", dict(on="status", action="drop_reply"),
             "No connection to KestrelWing. Trying again in 2 min.", 120),
            ("chunk: cut mid-body", dict(on="chunk", action="drop_request", skip=1, times=2),
             "Connection lost. Trying again in 2 min.", 120),
            # The chunk is taken but its reply lost. When libcurl sends it once more the service
            # refuses it, as it holds those bytes already; when it does not, the link is lost.
            # Either way the next try finds the whole video there.
            ("chunk: taken, no reply", dict(on="chunk", action="close_after", skip=1),
             {resuming("The upload is at byte %d, not %d." % (SIZE, 2 * MiB)): 5,
              "Connection lost. Trying again in 2 min.": 120}, None),
            ("chunk: 409 long", dict(on="chunk", action="status", code=409, body=long_409),
             resuming(long_409[:80]), 5),
            ("chunk: 409 invalid UTF-8", dict(on="chunk", action="status", code=409, body_hex="ff41fe42"),
             resuming("\ufffdA\ufffdB"), 5),
            ("chunk: 500", dict(on="chunk", action="status", code=500, skip=1),
             "Upload stopped: the server said 500 Internal Server Error. Trying again in 5 min.", 300),
            ("chunk: received smaller", dict(on="chunk", action="received", delta=-1000),
             resuming("The upload is at byte %d, not %d." % (2 * MiB, 2 * MiB - 1000)), 5),
            ("chunk: received larger", dict(on="chunk", action="received", delta=1000),
             resuming("The upload is at byte %d, not %d." % (2 * MiB, 2 * MiB + 1000)), 5),
            ("status: received larger", dict(on="status", action="received", delta=4096),
             resuming("The upload is at byte 0, not 4096."), 5),
            ("complete: 503", dict(on="complete", action="status", code=503),
             "Couldn't finish the upload. Trying again in 2 min.", 120),
        ]
        for n, (what, fault, note, delay) in enumerate(cases):
            with self.subTest(what):
                vid = "fault-%d" % n
                self.svc.fault(vid=vid, **fault)
                data = keep(self.h, self.svc, self.h.root, vid, SIZE)
                notes = note if isinstance(note, dict) else {note: delay}
                status = wait_status(self.h, lambda s: s["note"] in notes)["status"]
                self.svc.clear_faults()
                self.assertIsNone(status["active"])
                self.expect_wait(notes[status["note"]])
                self.wait_uploaded(vid)
                self.assertEqual(self.svc.data(vid), data)
                self.assertTrue(item(self.h, vid)["here"])

    def test_a_service_that_takes_back_bytes_is_believed(self):
        self.svc.fault(vid="rewind", on="chunk", action="rewind", bytes=1000)
        data = keep(self.h, self.svc, self.h.root, "rewind", SIZE)
        self.wait_uploaded("rewind")
        chunks = [(e["offset"], e["len"]) for e in self.svc.log("rewind", "chunk")]
        self.assertEqual(chunks, [(0, 2 * MiB), (2 * MiB - 1000, SIZE - 2 * MiB + 1000)])
        self.assertEqual(self.svc.data("rewind"), data)

    def test_a_hundred_uploads_with_random_faults_lose_nothing(self):
        rng = random.Random(20240605)
        outcomes = {}
        for run in range(100):
            vid = "rand-%d" % run
            size = rng.randint(64 * 1024, 5 * MiB)
            faults = [random_fault(rng, vid, size) for _ in range(rng.randint(0, 3))]
            if rng.random() < 0.1:
                faults.append(dict(vid=vid, on=rng.choice(["status", "chunk", "complete"]),
                                   action="status", code=404))
            self.svc.faults(faults)
            data = keep(self.h, self.svc, self.h.root, vid, size)
            outcome = self.drive(vid)
            got_404 = any(e.get("answer") == 404 for e in self.svc.log(vid))
            if outcome == "done":
                self.assertEqual(self.svc.data(vid), data, (vid, faults))
                self.assertFalse(got_404, vid)
            else:
                self.assertTrue(got_404, (vid, faults))
            outcomes[vid] = outcome
            self.svc.clear_faults()
        # No local copy went anywhere but after a 404.
        items = {i["vid"]: i for i in self.h.ok(self.h.invoke("kept_list"))["items"]}
        for vid, outcome in outcomes.items():
            if outcome == "done":
                self.assertTrue(items[vid]["here"], vid)
            else:
                self.assertNotIn(vid, items)
        done = sum(1 for o in outcomes.values() if o == "done")
        print("\n%d runs: %d uploaded whole, %d gone after a 404" % (len(outcomes), done, len(outcomes) - done))

    def drive(self, vid, timeout=60):
        """Moves the clock on whenever the worker waits, until the video is done or gone."""
        h = self.h
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            snap = h.ok(h.invoke("kept_list"))
            record = next((i for i in snap["items"] if i["vid"] == vid), None)
            if record is None:
                return "gone"
            if record["done_at"] is not None:
                return "done"
            seen = len(h.lines)
            time.sleep(0.05)
            if snap["status"]["active"] is None and len(h.lines) == seen:
                h.advance(600)
        self.fail("%s neither done nor gone; status %r" % (vid, h.ok(h.invoke("kept_list"))["status"]))


def random_fault(rng, vid, size):
    exchange = rng.choice(["status", "chunk", "chunk", "complete"])
    fault = dict(vid=vid, on=exchange, skip=rng.randint(0, 2))
    if exchange == "status":
        choice = rng.choice([
            dict(action="status", code=rng.choice([500, 502, 503, 429, 304, 302])),
            dict(action="drop_request"),
            dict(action="drop_reply"),
            dict(action="close_after"),
            dict(action="received", delta=rng.choice([-5000, 5000, 2 * size])),
        ])
    elif exchange == "chunk":
        choice = rng.choice([
            dict(action="status", code=rng.choice([500, 503, 413])),
            dict(action="status", code=409, body="x" * rng.randint(0, 200)),
            dict(action="status", code=409, body_hex="c3" * rng.randint(1, 100)),
            dict(action="drop_request", keep=rng.random() < 0.5, after_bytes=rng.randint(0, 100000)),
            dict(action="drop_reply"),
            dict(action="close_after"),
            dict(action="received", delta=rng.choice([-3000, 3000, -size, size])),
            dict(action="rewind", bytes=rng.randint(1, 100000)),
        ])
    else:
        choice = rng.choice([
            dict(action="status", code=rng.choice([500, 503, 409])),
            dict(action="drop_request"),
            dict(action="close_after"),
            dict(action="drop_reply"),
        ])
    fault.update(choice)
    return fault


if __name__ == "__main__":
    unittest.main()
