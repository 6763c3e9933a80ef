"""The user's upload preferences, upload-now, the slow-connection rule and wake-ups, as the pages
and the service see them."""

import os
import re
import unittest

from kwharness import Harness
from uploads import ServiceCase, CHECKING, MiB, item, keep, settled_sleepers, wait_note, wait_status

SLOW = re.compile(r"^Slow internet \((\d+\.\d) Mbit/s\): waiting for a faster connection\. Checks again in 10 min\.$")


class Rules(ServiceCase):
    def chunks(self, vid):
        return [(e["offset"], e["len"]) for e in self.svc.log(vid, "chunk")]

    def test_paused_asks_the_service_but_sends_nothing_until_resumed(self):
        h = self.harness(fake_clock=True)
        h.ok(h.invoke("kept_prefs", {"paused": True}))
        data = keep(h, self.svc, h.root, "p-1", 3 * MiB)
        status = wait_note(h, "Paused")["status"]
        self.assertEqual(status, {"active": None, "mbps": None, "note": "Paused"})
        self.assertEqual(len(self.svc.log("p-1", "status")), 1)
        self.assertEqual(self.chunks("p-1"), [])
        h.ok(h.invoke("kept_prefs", {"paused": False}))
        h.wait_notification("Video uploaded")
        self.assertEqual(self.svc.data("p-1"), data)

    def test_auto_off_waits_for_upload_now_which_sends_8_mib_chunks(self):
        h = self.harness(fake_clock=True)
        h.ok(h.invoke("kept_prefs", {"auto": False}))
        data = keep(h, self.svc, h.root, "a-1", 10 * MiB)
        wait_note(h, "Waiting: automatic upload is off")
        self.assertEqual(self.chunks("a-1"), [])
        snap = h.ok(h.invoke("kept_upload_now"))
        self.assertTrue(snap["force"])
        h.wait_notification("Video uploaded")
        self.assertEqual(self.chunks("a-1"), [(0, 8 * MiB), (8 * MiB, 2 * MiB)])
        self.assertEqual(self.svc.data("a-1"), data)
        # With nothing left to send, upload-now is over.
        wait_status(h, lambda s: s == {"active": None, "mbps": None, "note": ""})
        self.assertFalse(h.ok(h.invoke("kept_list"))["force"])

    def test_a_slow_first_chunk_waits_and_upload_now_lifts_the_rule(self):
        h = self.harness(fake_clock=True)
        # The first chunk is held at the service while the program's clock moves 2 s: exactly
        # 2 MiB in 2 s, 8.4 Mbit/s.
        self.svc.fault(on="chunk", action="delay", secs=1.0)
        data = keep(h, self.svc, h.root, "s-1", 5 * MiB)
        self.svc.wait_inflight("chunk")
        h.advance(2)
        note = "Slow internet (8.4 Mbit/s): waiting for a faster connection. Checks again in 10 min."
        status = wait_note(h, note)["status"]
        self.assertIsNone(status["active"])
        self.assertAlmostEqual(status["mbps"], 2 * MiB * 8 / 2 / 1e6)
        self.assertEqual(item(h, "s-1")["sent"], 2 * MiB)  # the slow chunk stays taken
        # Upload-now wakes it and the rest goes as one forced chunk, slow or not.
        self.svc.fault(on="chunk", action="delay", secs=1.0)
        h.ok(h.invoke("kept_upload_now"))
        self.svc.wait_inflight("chunk")
        h.advance(30)
        h.wait_notification("Video uploaded")
        self.assertEqual(self.chunks("s-1"), [(0, 2 * MiB), (2 * MiB, 3 * MiB)])
        self.assertEqual(self.svc.data("s-1"), data)

    def test_a_throttled_link_is_judged_slow_on_the_real_clock(self):
        h = self.harness()
        self.svc.throttle(2_000_000)  # 2 MiB take about 1.05 s: about 16 Mbit/s
        data = keep(h, self.svc, h.root, "t-1", 3 * MiB)
        payload = wait_status(h, lambda s: SLOW.match(s["note"]) is not None, timeout=30)
        rate = float(SLOW.match(payload["status"]["note"]).group(1))
        self.assertLess(rate, 20.0)
        self.assertEqual(self.chunks("t-1"), [(0, 2 * MiB)])
        self.svc.throttle(0)
        h.ok(h.invoke("kept_upload_now"))
        h.wait_notification("Video uploaded", timeout=30)
        self.assertEqual(self.svc.data("t-1"), data)

    def test_a_wake_up_during_an_upload_ends_the_following_wait_at_once(self):
        h = self.harness(fake_clock=True)
        self.svc.faults([dict(on="chunk", action="delay", secs=0.5),
                         dict(on="chunk", action="status", code=503)])
        data = keep(h, self.svc, h.root, "w-1", 5 * MiB)
        self.svc.wait_inflight("chunk")
        h.ok(h.invoke("kept_prefs", {}))  # changing the preferences wakes the worker
        wait_note(h, "Upload stopped: the server said 503 Service Unavailable. Trying again in 5 min.")
        # No clock moves from here: the 300 s wait must end by itself.
        wait_note(h, CHECKING, timeout=10)
        h.wait_notification("Video uploaded")
        self.assertEqual(self.svc.data("w-1"), data)

    def test_a_404_removes_the_record_and_its_copy(self):
        h = self.harness(fake_clock=True)
        self.svc.fault(on="chunk", action="status", code=404, skip=1)
        keep(h, self.svc, h.root, "g-1", 3 * MiB)
        h.wait_line(lambda l: l.get("event") == "kept-changed" and l["payload"]["items"])
        h.wait_line(lambda l: l.get("event") == "kept-changed" and not l["payload"]["items"])
        self.assertIsNone(item(h, "g-1"))
        self.assertEqual(h.seen(lambda l: "notification" in l), [])


    def test_a_kept_copy_cut_short_sends_what_it_holds_then_waits(self):
        h = self.harness(fake_clock=True)
        h.ok(h.invoke("kept_prefs", {"paused": True}))
        data = keep(h, self.svc, h.root, "c-1", 5 * MiB)
        wait_note(h, "Paused")
        resting = settled_sleepers(h)  # the paused worker among them
        os.truncate(os.path.join(h.root, "Documents", "KestrelWing", "Videos", "c-1.mp4"), MiB)
        start = len(h.lines)
        h.ok(h.invoke("kept_prefs", {"paused": False}))
        wait_note(h, "Can't read the video on this computer.")
        # The worker now waits its 10 minutes; meanwhile nothing more goes to the service.
        h.wait_sleepers(resting)
        self.assertEqual(self.chunks("c-1"), [(0, MiB)])
        self.assertEqual(len(self.svc.log("c-1", "status")), 2)  # the paused try and this one
        self.assertEqual(self.svc.data("c-1"), data[:MiB])
        notes = [l["payload"]["status"]["note"] for l in h.lines[start:]
                 if l.get("event") == "kept-changed"]
        self.assertEqual(notes.count("Can't read the video on this computer."), 1)
        self.assertLess(len(notes), 10, notes)
        self.assertEqual(item(h, "c-1")["sent"], MiB)
        h.advance_and_settle(599)
        self.assertEqual(len(self.svc.log("c-1", "status")), 2, "woke before 600 s")
        h.advance(1)
        wait_note(h, CHECKING, timeout=30)


if __name__ == "__main__":
    unittest.main()
