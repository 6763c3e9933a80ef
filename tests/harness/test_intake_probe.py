"""Identifying and reading scanned files as a page does: file_info (SHA-256, the logger header
and its tags, the size limit) and read_chunk (the cap and the end of the file)."""

import hashlib
import os
import shutil
import struct
import tempfile
import unittest

from kwharness import Harness

ORIGIN = "http://127.0.0.1:9"
LIMIT = 314_572_800
UNKNOWN = "Unknown file. Plug the drive in again."
NULLS = {"date": None, "driver": None, "time": None, "track": None, "vehicle": None}


def record(tag, value, length=None, close=b">"):
    """One header record: "<h", the tag, a filler, the length (signed 32-bit LE), a filler, ">"."""
    n = len(value) if length is None else length
    return b"<h" + tag + b"\x01" + struct.pack("<i", n) + b"\x02" + close + value


class Scanned(unittest.TestCase):
    """Each test writes files into a folder, picks it, and addresses the files by name."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kw-intake-probe-")
        self.h = Harness(origin=ORIGIN)

    def tearDown(self):
        self.h.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, content=b"", size=None):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
            if size is not None:
                f.truncate(size)  # sparse: no time spent writing
        return path

    def scan(self):
        self.h.ok(self.h.sim("pick", path=self.dir))
        files = self.h.ok(self.h.invoke("pick_and_scan"))["files"]
        return {f["name"]: f["id"] for f in files}

    def info(self, file_id):
        return self.h.invoke("file_info", {"id": file_id}, timeout=120)


class FileInfo(Scanned):
    def test_marker_offsets_and_hash(self):
        files = {
            "at4095.xrk": b"\0" * 4095 + b"<hCNF" + record(b"RCR", b"Ann"),
            "at4096.xrk": b"\0" * 4096 + b"<hCNF" + record(b"RCR", b"Ann"),
            "short.xrk": b"<hC",
        }
        for name, content in files.items():
            self.write(name, content)
        ids = self.scan()
        at4095 = self.h.ok(self.info(ids["at4095.xrk"]))
        self.assertEqual(at4095["logger"], dict(NULLS, driver="Ann"))
        self.assertEqual(at4095["sha256"], hashlib.sha256(files["at4095.xrk"]).hexdigest())
        self.assertEqual(list(at4095), ["logger", "sha256"])
        self.assertEqual(list(at4095["logger"]), ["date", "driver", "time", "track", "vehicle"])
        self.assertIsNone(self.h.ok(self.info(ids["at4096.xrk"]))["logger"])
        short = self.h.ok(self.info(ids["short.xrk"]))
        self.assertEqual(short, {"logger": None, "sha256": hashlib.sha256(b"<hC").hexdigest()})

    def test_every_rejected_record_gives_way_to_a_later_one(self):
        body = b"<hCNF" + b"\0" * 100
        body += record(b"TRK", b"Zero", length=0) + record(b"TRK", b"Neg", length=-5)
        body += record(b"TRK", b"Open", close=b"]") + record(b"TRK", b" \0\0 \t")
        body += record(b"TRK", b"   " + b"T" * 37)  # 40 characters: cut to 32, then trimmed
        body += record(b"VEH", b"Kart \xe9t\xe9\0rest")
        body += record(b"TMD", b"\xa0 21/06/2024\x85")
        body += b"\0" * (2 << 20)  # past the first read block
        body += record(b"TMT", b"12:34:56")
        body += record(b"RCR", b"Bob", length=1000)  # reaches past the end of the file
        self.write("lap.xrk", body)
        info = self.h.ok(self.info(self.scan()["lap.xrk"]))
        self.assertEqual(info["logger"], {"date": "21/06/2024", "driver": None, "time": "12:34:56",
                                          "track": "T" * 29, "vehicle": "Kart \u00e9t\u00e9"})
        self.assertEqual(info["sha256"], hashlib.sha256(body).hexdigest())

    def test_the_size_limit(self):
        self.write("limit.mp4", size=LIMIT)
        self.write("over.mp4", size=LIMIT + 1)
        ids = self.scan()
        self.assertEqual(self.h.err(self.info(ids["over.mp4"])), "File too large for a logger file.")
        info = self.h.ok(self.info(ids["limit.mp4"]))
        digest = hashlib.sha256()
        zeros = b"\0" * (1 << 20)
        for _ in range(LIMIT >> 20):
            digest.update(zeros)
        self.assertEqual(info, {"logger": None, "sha256": digest.hexdigest()})

    def test_unknown_ids_and_removed_files(self):
        path = self.write("gone.xrk", b"<hCNF")
        ids = self.scan()
        self.assertEqual(self.h.err(self.info(ids["gone.xrk"] + 1)), UNKNOWN)
        os.unlink(path)
        self.assertEqual(self.h.err(self.info(ids["gone.xrk"])), "No such file or directory (os error 2)")


class ReadChunk(Scanned):
    def chunk(self, file_id, offset, length):
        return self.h.invoke("read_chunk", {"id": file_id, "offset": offset, "len": length}, timeout=60)

    def test_ranges_the_cap_and_the_end(self):
        size = 40 << 20
        content = bytes(range(256)) * 4096  # 1 MiB
        with open(os.path.join(self.dir, "clip.mp4"), "wb") as f:
            for _ in range(40):
                f.write(content)
        clip = self.scan()["clip.mp4"]
        cases = [
            (0, 100_000_000, 33_554_432),
            (size - 10, 100, 10),
            (size, 100, 0),
            (size + 5, 100, 0),
            (3, 0, 0),
            (1000, 7, 7),
        ]
        for offset, length, want in cases:
            with self.subTest(offset=offset, length=length):
                data = self.h.ok(self.chunk(clip, offset, length))
                self.assertEqual(len(data), want)
                self.assertEqual(data[:16], (content * 41)[offset % (1 << 20):][:min(16, want)])

    def test_unknown_ids_and_removed_files(self):
        path = self.write("lap.xrk", b"data")
        lap = self.scan()["lap.xrk"]
        self.assertEqual(self.h.err(self.chunk(lap + 1, 0, 1)), UNKNOWN)
        self.assertEqual(self.h.ok(self.chunk(lap, 0, 100)), b"data")
        os.unlink(path)
        self.assertEqual(self.h.err(self.chunk(lap, 0, 1)), "No such file or directory (os error 2)")


if __name__ == "__main__":
    unittest.main()
