"""The kwvideo scheme for a kept video of 10,000,000 bytes, "clip-1": the whole range table, the
paths that find it and those that do not, any method, and the answers' header fields."""

import base64
import os
import unittest

from test_library import keep, library_harness, make_card, videos_dir

SIZE = 10_000_000
CAP = 4_194_304


def content():
    block = bytes((i * 7) % 251 for i in range(65536))
    return (block * (SIZE // len(block) + 1))[:SIZE]


class KeptVideoScheme(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = content()
        cls.h = library_harness()
        ids = make_card(cls.h, {"clip.MP4": cls.data, "other.MKV": b"matroska"})
        cls.h.ok(keep(cls.h, ids["clip.MP4"], "clip-1"))
        cls.h.ok(keep(cls.h, ids["other.MKV"], "other"))

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def get(self, path, range_field=None, method="GET", headers=None):
        if headers is None:
            headers = {} if range_field is None else {"range": range_field}
        return self.h.ok(self.h.sim("video", uri="kwvideo://localhost" + path, method=method, headers=headers))

    def check_206(self, answer, start, end, length):
        self.assertEqual(answer["status"], 206)
        self.assertEqual(answer["headers"], [
            ["content-type", "video/mp4"],
            ["accept-ranges", "bytes"],
            ["content-range", "bytes %d-%d/%d" % (start, end, SIZE)],
            ["content-length", str(length)],
            ["cache-control", "no-store"],
        ])
        self.assertEqual(base64.b64decode(answer["body_b64"]), self.data[start:start + length])

    def check_416(self, answer):
        self.assertEqual(answer["status"], 416)
        self.assertEqual(answer["headers"], [["content-range", "bytes */%d" % SIZE]])
        self.assertEqual(answer["body_b64"], "")

    def test_range_table(self):
        cases = [
            (None, (0, CAP - 1, CAP)),
            ("bytes=0-", (0, CAP - 1, CAP)),
            ("bytes=9999000-", (9_999_000, 9_999_999, 1000)),
            ("bytes=-500", (9_999_500, 9_999_999, 500)),
            ("bytes=-20000000", (0, CAP - 1, CAP)),
            ("bytes=-0", None),
            ("bytes=10000000-", None),
            ("bytes=500-100", None),
            ("bytes=100-199,300-399", (100, 199, 100)),
            ("bytes= 100 - 199 ", (100, 199, 100)),
            ("bytes=  100\t-\t199", (100, 199, 100)),
            ("bytes=+100-+199", (100, 199, 100)),
            ("bytes=100-199-300", (100, 100 + CAP - 1, CAP)),
            ("bytes=100-%s" % ("9" * 20), (100, 100 + CAP - 1, CAP)),
            ("Bytes=100-199", (0, CAP - 1, CAP)),
            ("bytes=100-199\u00e9", (0, CAP - 1, CAP)),
            ("bytes=9999999-99999999", (9_999_999, 9_999_999, 1)),
        ]
        for field, expected in cases:
            with self.subTest(range=field):
                answer = self.get("/clip-1", field)
                if expected is None:
                    self.check_416(answer)
                else:
                    self.check_206(answer, *expected)

    def test_paths_and_methods(self):
        for path in ["/clip-1", "/clip-1/", "//clip-1", "/clip-1?t=5"]:
            with self.subTest(path=path):
                self.check_206(self.get(path, "bytes=100-199"), 100, 199, 100)
        for method in ["HEAD", "POST", "PUT"]:
            with self.subTest(method=method):
                self.check_206(self.get("/clip-1", "bytes=100-199", method=method), 100, 199, 100)
        for path in ["/CLIP-1", "/clip%2D1", "/nothing", "/"]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path), {"status": 404, "headers": [], "body_b64": ""})

    def test_content_type_and_a_copy_deleted_by_hand(self):
        answer = self.get("/other")
        self.assertEqual(answer["headers"][0], ["content-type", "video/x-matroska"])
        self.assertEqual(base64.b64decode(answer["body_b64"]), b"matroska")
        os.remove(os.path.join(videos_dir(self.h), "other.mkv"))
        self.assertEqual(self.get("/other")["status"], 404)


if __name__ == "__main__":
    unittest.main()
