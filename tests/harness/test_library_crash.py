"""The library file under sudden death: the program is killed with SIGKILL at random moments
while pages change the library quickly, again and again; afterwards the file always parses and
is exactly one of the documents that were saved."""

import json
import os
import random
import shutil
import signal
import tempfile
import time
import unittest

from kwharness import Harness
from test_library import ORIGIN

KILLS = int(os.environ.get("KW_CRASH_KILLS", "200"))

# Three records in the file from the start; the tokens are empty so nothing is protected anew,
# and the records carry the note of a video without its key already, so a start changes nothing.
NO_KEY = ("This video's upload key can't be read on this computer. "
          "Keep the video again to upload it.")
RECORDS = [
    {"added": 1, "done_at": None, "error": NO_KEY, "file": "r%d.mp4" % i, "name": "r%d.MP4" % i,
     "sent": 0, "sid": "s", "size": 10 + i, "token": "", "vid": "r%d" % i}
    for i in range(3)
]


def document(keep_days, paused):
    return {"items": RECORDS, "prefs": {"auto": False, "keep_days": keep_days, "paused": paused}}


def text_of(doc):
    return json.dumps(doc, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


class SuddenDeath(unittest.TestCase):
    def test_the_library_file_is_always_a_saved_document(self):
        rng = random.Random(int(os.environ.get("KW_CRASH_SEED", "4711")))
        root = tempfile.mkdtemp(prefix="kw-crash-")
        try:
            first = document(1, True)
            config = os.path.join(root, "config")
            os.makedirs(config)
            with open(os.path.join(config, "kept-videos.json"), "w") as f:
                f.write(text_of(first))
            # The copies exist, so the upload worker finds them and leaves the records alone.
            videos = os.path.join(root, "Documents", "KestrelWing", "Videos")
            os.makedirs(videos)
            for r in RECORDS:
                with open(os.path.join(videos, r["file"]), "wb") as f:
                    f.truncate(r["size"])
            possible = {text_of(first)}
            mid_stream = 0  # kills that left a document from the middle of a stream
            started = time.monotonic()
            for kill in range(KILLS):
                # Each stream uses keep_days values of its own below the 3650 cap, none of them
                # the previous stream's, so the file tells whether this stream saved anything.
                next_days = 2 + (kill * 41) % 3600
                stream_first = next_days
                h = Harness(root=root, origin=ORIGIN, app_args=["--hidden"])
                try:
                    h.settle()  # start-up is over: from here every request changes the library
                    for _ in range(rng.randint(1, 40)):
                        paused = rng.random() < 0.5
                        possible.add(text_of(document(next_days, paused)))
                        h.send({"invoke": "kept_prefs", "args": {"keepDays": next_days, "paused": paused}})
                        next_days += 1
                    time.sleep(rng.random() * 0.03)
                    os.kill(h.proc.pid, signal.SIGKILL)
                    h.proc.wait()
                finally:
                    h.close()
                with open(os.path.join(config, "kept-videos.json"), encoding="utf-8") as f:
                    text = f.read()
                json.loads(text)
                self.assertIn(text, possible, "after kill %d" % kill)
                saved = json.loads(text)["prefs"]["keep_days"]
                if stream_first <= saved < next_days - 1:
                    mid_stream += 1
            elapsed = time.monotonic() - started
            print("\n%d kills in %.1f s; %d left a document from the middle of a stream"
                  % (KILLS, elapsed, mid_stream))
            # The kills must land inside streams, or the test shows nothing.
            self.assertGreater(mid_stream, KILLS // 10)
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
