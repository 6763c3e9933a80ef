"""Steps shared by the upload scenarios: keeping a video through the page commands and watching
the upload status the pages see."""

import os
import time
import unittest

from kwharness import Harness
from kwservice import Service

MiB = 1024 * 1024

CHECKING = "Checking the connection\u2026"


class ServiceCase(unittest.TestCase):
    """A test with a stand-in service of its own; `harness` starts a program that uses it."""

    def setUp(self):
        self.svc = Service()
        self.addCleanup(self.svc.close)

    def harness(self, **kw):
        h = Harness(origin=self.svc.origin, **kw)
        self.addCleanup(h.close)
        return h


def card(h, root, vid, size, name=None):
    """Writes a video of `size` random bytes on a "card" folder and scans the folder. Gives the
    video's file id and bytes."""
    folder = os.path.join(root, "card-" + vid)
    os.makedirs(folder, exist_ok=True)
    data = os.urandom(size)
    with open(os.path.join(folder, name or (vid + ".mp4")), "wb") as f:
        f.write(data)
    h.sim("pick", path=folder)
    scan = h.ok(h.invoke("pick_and_scan", timeout=60))
    return scan["files"][0]["id"], data


def keep(h, svc, root, vid, size, token=None, name=None, register=True):
    """Registers a video of `size` random bytes at the service, writes it on a "card" folder,
    scans the folder and keeps the video. Gives the video's bytes."""
    token = token or ("tok-" + vid)
    if register:
        svc.register(vid, token, size)
    fid, data = card(h, root, vid, size, name)
    h.ok(h.invoke("keep_video", {"id": fid, "vid": vid, "sid": "sid-" + vid, "token": token}, timeout=60))
    return data


def status_lines(h):
    return [l["payload"]["status"] for l in h.lines if l.get("event") == "kept-changed"]


def wait_status(h, match, timeout=20.0):
    """The first "kept-changed" after the cursor whose status satisfies match(status)."""
    line = h.wait_line(lambda l: l.get("event") == "kept-changed" and match(l["payload"]["status"]),
                       timeout=timeout)
    return line["payload"]


def wait_note(h, note, timeout=20.0):
    return wait_status(h, lambda s: s["note"] == note, timeout=timeout)


def item(h, vid):
    """The record of `vid` in the library snapshot, or None."""
    for i in h.ok(h.invoke("kept_list"))["items"]:
        if i["vid"] == vid:
            return i
    return None


def notifications(h, title="Video uploaded"):
    return [l["notification"] for l in h.lines if "notification" in l and l["notification"]["title"] == title]


def settled_sleepers(h):
    """The number of sleepers on the fake clock once it has stayed the same for a while."""
    last, since = None, time.monotonic()
    while time.monotonic() - since < 0.5:
        n = h.ok(h.sim("sleepers"))
        if n != last:
            last, since = n, time.monotonic()
        time.sleep(0.01)
    return last
