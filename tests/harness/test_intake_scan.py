"""Scanning a picked folder as a page sees it: what the walk lists and skips, the entry limit,
the order and ids of the files, and the reply's form."""

import os
import shutil
import tempfile
import unittest

from kwharness import Harness

# Nothing listens here: an update check that comes due fails at once, on this computer.
ORIGIN = "http://127.0.0.1:9"


class Tree:
    """A folder tree made for one test, removed afterwards."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kw-intake-tree-")

    def path(self, rel):
        return os.path.join(self.root, rel)

    def file(self, rel, content=b"x", mtime=1_600_000_000):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content)
        os.utime(p, (mtime, mtime))
        return p

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class PickAndScan(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.h = Harness(origin=ORIGIN)

    def tearDown(self):
        self.h.close()
        self.tree.close()

    def pick(self, path):
        self.h.ok(self.h.sim("pick", path=path))
        return self.h.ok(self.h.invoke("pick_and_scan"))

    def listed(self, result):
        return sorted((f["folder"] + "\\" if f["folder"] else "") + f["name"] for f in result["files"])

    def test_what_the_walk_lists_and_skips(self):
        t = self.tree
        for skipped in ["Windows", "PROGRAM FILES", "System Volume Information", "$RECYCLE.BIN",
                        ".Trashes"]:
            t.file(skipped + "/top.mp4")
            t.file("a/b/" + skipped + "/deep.mp4")
        t.file("Program Files (x86)/walked.MP4")
        t.file("windows.mp4")
        t.file("CLIP.MP4")
        t.file("LAP.XRK")
        t.file("clip.mp4.part")
        t.file(".xrk")
        t.file("lap.")
        t.file("empty.xrk", b"")
        t.file("1/2/3/4/5/6/six.csv")
        t.file("1/2/3/4/5/6/7/seven.csv")
        os.symlink(t.path("Program Files (x86)"), t.path("linked-folder"))
        os.symlink(t.path("CLIP.MP4"), t.path("linked.mp4"))
        result = self.pick(t.root)
        self.assertEqual(self.listed(result), [
            "1\\2\\3\\4\\5\\6\\six.csv", "CLIP.MP4", "LAP.XRK",
            "Program Files (x86)\\walked.MP4", "windows.mp4"])
        kinds = {f["name"]: f["kind"] for f in result["files"]}
        self.assertEqual(kinds["CLIP.MP4"], "video")
        self.assertEqual(kinds["LAP.XRK"], "data")

    def test_the_entry_limit(self):
        # The root holds only d1 (entry 1); d1 holds the fillers, in.mp4 and d2; d2 holds
        # late.mp4, which is entry 20,000 with 19,996 fillers and entry 20,001 with one more.
        t = self.tree
        os.makedirs(t.path("d1/d2"))
        for i in range(19_996):
            if i % 5 == 0:
                os.symlink("/nowhere", t.path("d1/l%d.mp4" % i))  # links count too
            else:
                open(t.path("d1/f%d.txt" % i), "wb").close()
        t.file("d1/in.mp4", mtime=200)
        t.file("d1/d2/late.mp4", mtime=100)
        self.assertEqual(self.listed(self.pick(t.root)), ["d1\\d2\\late.mp4", "d1\\in.mp4"])
        open(t.path("d1/one-more.txt"), "wb").close()
        self.assertEqual(self.listed(self.pick(t.root)), ["d1\\in.mp4"])

    def test_order_ids_and_the_form_of_the_reply(self):
        t = self.tree
        t.file("sub/new.mp4", mtime=1_700_000_000)
        t.file("sub/same-deep.xrk", mtime=1_650_000_000)
        t.file("same-top.xrk", mtime=1_650_000_000)
        t.file("old.csv", mtime=-3600)
        root = t.root + "/"
        self.h.ok(self.h.sim("pick", path=root))
        reply = self.h.invoke("pick_and_scan")
        first = self.h.ok(reply)
        self.assertEqual(list(first), ["root", "label", "files"])
        self.assertEqual(first["root"], root)
        self.assertEqual(first["label"], root)  # the separator is kept
        self.assertEqual(list(first["files"][0]), ["id", "name", "folder", "size", "mtime", "kind"])
        # Oldest first (before 1970 is 0); equal times keep walk order, the root before sub.
        self.assertEqual([(f["id"], f["name"], f["mtime"]) for f in first["files"]], [
            (1, "old.csv", 0), (2, "same-top.xrk", 1_650_000_000),
            (3, "same-deep.xrk", 1_650_000_000), (4, "new.mp4", 1_700_000_000)])
        self.assertEqual(first["files"][2]["folder"], "sub")
        self.assertEqual(first["files"][0]["size"], 1)

        second = self.pick(root)
        self.assertEqual([f["id"] for f in second["files"]], [5, 6, 7, 8])
        # The first ids still name the same files.
        for old, new in zip(first["files"], second["files"]):
            self.assertEqual(self.h.ok(self.h.invoke("read_chunk", {"id": old["id"], "offset": 0, "len": 9})),
                             self.h.ok(self.h.invoke("read_chunk", {"id": new["id"], "offset": 0, "len": 9})))
        self.assertEqual(self.h.err(self.h.invoke("file_info", {"id": 9})),
                         "Unknown file. Plug the drive in again.")

        # Never queued, never announced.
        self.assertEqual(self.h.ok(self.h.invoke("take_pending")), [])
        self.assertEqual(self.h.events("drive-found"), [])

    def test_nothing_found_and_cancel(self):
        os.makedirs(self.tree.path("empty"))
        self.assertEqual(self.pick(self.tree.path("empty"))["files"], [])
        self.assertEqual(self.pick(self.tree.path("missing"))["files"], [])
        self.assertIsNone(self.pick(None))
        # No id was used by any of these.
        self.tree.file("a.mp4")
        self.assertEqual(self.pick(self.tree.root)["files"][0]["id"], 1)

    def test_names_that_are_not_utf8(self):
        self.tree.file("bad\udcff/clip\udcc3.mp4")  # the bytes 0xFF and 0xC3 in the names
        result = self.pick(self.tree.root)
        self.assertEqual(result["files"][0]["folder"], "bad\ufffd")
        self.assertEqual(result["files"][0]["name"], "clip\ufffd.mp4")
        self.assertEqual(self.h.ok(self.h.invoke("read_chunk", {"id": 1, "offset": 0, "len": 5})), b"x")


if __name__ == "__main__":
    unittest.main()
