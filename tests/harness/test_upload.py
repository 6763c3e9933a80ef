"""A kept video reaches the service whole, and an upload cut off by the end of the program goes on
from what the service holds."""

import json
import os
import shutil
import time
import unittest

from kwharness import Harness
from kwservice import Service
from uploads import MiB, item, keep, notifications, status_lines


def library_file(h):
    return h.read_config_json("kept-videos.json")


class Upload(unittest.TestCase):
    def setUp(self):
        self.svc = Service()
        self.addCleanup(self.svc.close)

    def test_a_kept_video_uploads_whole_and_is_marked_done(self):
        with Harness(origin=self.svc.origin, fake_clock=True) as h:
            data = keep(h, self.svc, h.root, "vid-1", 5 * MiB + 17, name="lap 1.mp4")
            h.wait_notification("Video uploaded", timeout=60)
            self.assertEqual(self.svc.data("vid-1"), data)
            self.assertTrue(self.svc.video("vid-1")["complete"])
            chunks = [(e["offset"], e["len"]) for e in self.svc.log("vid-1", "chunk")]
            self.assertEqual(chunks, [(0, 2 * MiB), (2 * MiB, 3 * MiB + 17)])

            record = item(h, "vid-1")
            self.assertEqual(record["sent"], 5 * MiB + 17)
            self.assertIsNotNone(record["done_at"])
            self.assertTrue(record["here"])
            stored = library_file(h)["items"][0]
            self.assertEqual((stored["sent"], stored["done_at"]), (record["sent"], record["done_at"]))
            # The pages saw `sent` grow before `done_at` was set.
            seen = [(i["sent"], i["done_at"]) for l in h.lines if l.get("event") == "kept-changed"
                    for i in l["payload"]["items"]]
            self.assertIn((2 * MiB, None), seen)
            self.assertLess(seen.index((2 * MiB, None)), seen.index((5 * MiB + 17, record["done_at"])))
            h.settle()
            self.assertEqual(notifications(h), [{"title": "Video uploaded", "body": "lap 1.mp4 is on KestrelWing now."}])
            # Then nothing waits: the status is cleared.
            self.assertEqual(status_lines(h)[-1], {"active": None, "mbps": None, "note": ""})

    def test_an_upload_cut_off_by_the_end_of_the_program_resumes_where_the_service_is(self):
        size = 12 * MiB + 5
        # The second chunk is held at the service until the program has been killed.
        self.svc.fault(on="chunk", action="delay", secs=3, skip=1)
        first = Harness(origin=self.svc.origin, fake_clock=True, keep_dirs=True)
        self.addCleanup(shutil.rmtree, first.root, ignore_errors=True)
        try:
            data = keep(first, self.svc, first.root, "vid-2", size)
            end = time.monotonic() + 20
            while self.svc.video("vid-2")["received"] < 2 * MiB:
                self.assertLess(time.monotonic(), end)
                time.sleep(0.005)
            self.svc.wait_inflight("chunk")
            self.assertEqual(self.svc.video("vid-2")["received"], 2 * MiB)
        finally:
            first.close()
        # The service goes down and up again too; it keeps what it holds.
        self.svc.restart()
        self.svc.clear_log()
        with Harness(origin=self.svc.origin, fake_clock=True, root=first.root) as second:
            second.wait_notification("Video uploaded", timeout=60)
            chunks = [(e["offset"], e["len"]) for e in self.svc.log("vid-2", "chunk")]
            self.assertEqual(chunks[0][0], 2 * MiB)
            self.assertEqual(chunks, [(2 * MiB, 2 * MiB), (4 * MiB, 8 * MiB), (12 * MiB, 5)])
            self.assertEqual(self.svc.data("vid-2"), data)
            self.assertEqual(item(second, "vid-2")["sent"], size)


if __name__ == "__main__":
    unittest.main()
