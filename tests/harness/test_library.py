"""The kept-video library seen from a page: keeping videos (the checks in their order, the copy,
the record, the notice), the library commands, the library file across starts, and upload tokens
never written in the clear."""

import glob
import json
import os
import unittest

from kwharness import Harness

# The upload worker runs beside these scenarios; a closed loopback port keeps it off the network.
ORIGIN = "http://127.0.0.1:9"
DOT = "\u00b7"


def library_harness(**kw):
    kw.setdefault("origin", ORIGIN)
    kw.setdefault("app_args", ["--hidden"])
    return Harness(**kw)


def make_card(h, files):
    """Files {name: bytes or size} in a folder of the harness's root; gives their scan ids by name."""
    card = os.path.join(h.root, "card")
    os.makedirs(card, exist_ok=True)
    for name, content in files.items():
        with open(os.path.join(card, name), "wb") as f:
            if isinstance(content, int):
                f.truncate(content)
            else:
                f.write(content)
    h.ok(h.sim("pick", path=card))
    scan = h.ok(h.invoke("pick_and_scan"))
    return {f["name"]: f["id"] for f in scan["files"]}


def keep(h, file_id, vid, sid="s-1", token="token-1"):
    return h.invoke("keep_video", {"id": file_id, "vid": vid, "sid": sid, "token": token}, timeout=60)


def videos_dir(h):
    return os.path.join(h.documents_dir, "KestrelWing", "Videos")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Keeping(unittest.TestCase):
    def test_errors_come_in_their_order(self):
        with library_harness() as h:
            ids = make_card(h, {"GX010042.MP4": b"0123456789"})
            good = ids["GX010042.MP4"]
            unknown = good + 1000
            cases = [
                (dict(file_id=unknown, vid="bad_vid"), "Unknown file. Plug the drive in again."),
                (dict(file_id=unknown, vid="a1b2"), "Unknown file. Plug the drive in again."),
                (dict(file_id=good, vid="bad_vid"), "Bad video"),
                (dict(file_id=good, vid="x" * 65), "Bad video"),
                (dict(file_id=good, vid=""), "Bad video"),
                (dict(file_id=good, vid="\u00e9t\u00e9"), "Bad video"),
                (dict(file_id=good, vid="a1b2", sid="s.1"), "Bad video"),
                (dict(file_id=good, vid="a1b2", token=""), "Bad video"),
                (dict(file_id=good, vid="a1b2", token="t" * 201), "Bad video"),
            ]
            for args, text in cases:
                with self.subTest(args=args):
                    self.assertEqual(h.err(keep(h, **args)), text)
            self.assertFalse(os.path.exists(videos_dir(h)))
            h.settle()
            self.assertEqual([e for e in h.events("kept-changed") if e["payload"]["items"]], [])

    def test_space_check_before_the_copy(self):
        with library_harness() as h:
            ids = make_card(h, {"big.mp4": 1_234_567_890})
            h.ok(h.sim("drives", disks=[{"mount": h.documents_dir, "name": "", "removable": False,
                                         "free": 1_234_567_890 + 2_147_483_648 - 1}]))
            self.assertEqual(h.err(keep(h, ids["big.mp4"], "a1b2")),
                             "Not enough space on this computer for the video (1.2 GB needed).")
            self.assertFalse(os.path.exists(os.path.join(videos_dir(h), "a1b2.mp4.part")))

    def test_no_documents_folder(self):
        with library_harness(documents_dir=False) as h:
            ids = make_card(h, {"clip.mp4": b"x"})
            self.assertEqual(h.err(keep(h, ids["clip.mp4"], "a1b2")), "No Documents folder")

    def test_a_kept_video_is_copied_recorded_saved_and_announced(self):
        with library_harness() as h:
            ids = make_card(h, {"GX010042.MP4": b"0123456789", "clip.MoV": b"mov"})
            self.assertIsNone(h.ok(keep(h, ids["GX010042.MP4"], "a1b2", token="tok en!")))
            h.wait_line(lambda l: l.get("tray") == {"item": "uploads",
                                                    "text": "Videos waiting to upload: 1 %s 0.0 GB" % DOT})
            self.assertEqual(read_bytes(os.path.join(videos_dir(h), "a1b2.mp4")), b"0123456789")
            self.assertEqual(os.listdir(videos_dir(h)), ["a1b2.mp4"])
            changed = h.wait_line(lambda l: l.get("event") == "kept-changed" and l["payload"]["items"])
            item = changed["payload"]["items"][0]
            self.assertEqual({k: item[k] for k in ("vid", "sid", "name", "size", "sent", "done_at", "error", "here")},
                             {"vid": "a1b2", "sid": "s-1", "name": "GX010042.MP4", "size": 10, "sent": 0,
                              "done_at": None, "error": None, "here": True})
            self.assertNotIn("token", item)
            self.assertNotIn("file", item)
            saved = h.read_config_json("kept-videos.json")["items"][0]
            self.assertEqual(saved["file"], "a1b2.mp4")
            self.assertTrue(saved["token"].startswith("kwp1:"))

            self.assertIsNone(h.ok(keep(h, ids["clip.MoV"], "b-2")))
            self.assertTrue(os.path.exists(os.path.join(videos_dir(h), "b-2.mov")))

    def test_keeping_the_same_vid_replaces_its_record_at_the_end(self):
        with library_harness() as h:
            ids = make_card(h, {"one.mp4": b"1", "two.mp4": b"22", "again.mkv": b"333"})
            h.ok(keep(h, ids["one.mp4"], "v1"))
            h.ok(keep(h, ids["two.mp4"], "v2"))
            h.ok(keep(h, ids["again.mkv"], "v1"))
            listed = h.ok(h.invoke("kept_list"))["items"]
            self.assertEqual([(i["vid"], i["size"]) for i in listed], [("v2", 2), ("v1", 3)])
            self.assertEqual([i["file"] for i in h.read_config_json("kept-videos.json")["items"]],
                             ["v2.mp4", "v1.mkv"])
            # The first copy stays in the folder without a record.
            self.assertEqual(sorted(os.listdir(videos_dir(h))), ["v1.mkv", "v1.mp4", "v2.mp4"])

    def test_two_sources_of_one_vid_kept_at_once(self):
        # Each keep copies through a partial file of its own: both are answered with null, and
        # the kept copy is one whole source, recorded with that source's name and size.
        with library_harness() as h:
            a, b = os.urandom(48 << 20), os.urandom(40 << 20)
            ids = make_card(h, {"a.mp4": a, "b.mp4": b})
            sent = [h.send({"invoke": "keep_video", "args": {"id": ids[name], "vid": "same",
                                                             "sid": "s-1", "token": "t"}})
                    for name in ("a.mp4", "b.mp4")]
            for rid in sent:
                self.assertIsNone(h.ok(h.reply(rid, timeout=60)))
            copy = read_bytes(os.path.join(videos_dir(h), "same.mp4"))
            self.assertIn(copy, (a, b), "the kept copy is neither source")
            self.assertEqual(os.listdir(videos_dir(h)), ["same.mp4"])
            items = h.ok(h.invoke("kept_list"))["items"]
            self.assertEqual([(i["vid"], i["name"], i["size"]) for i in items],
                             [("same", "a.mp4" if copy == a else "b.mp4", len(copy))])


class Commands(unittest.TestCase):
    def test_prefs_cap_pause_and_upload_now(self):
        with library_harness() as h:
            # A waiting video keeps the worker from clearing the upload-now flag (it does so only
            # when nothing waits), so the replies below are not racing it.
            ids = make_card(h, {"wait.mp4": b"w"})
            h.ok(keep(h, ids["wait.mp4"], "vw"))
            snap = h.ok(h.invoke("kept_prefs"))
            self.assertEqual(snap["prefs"], {"auto": True, "keep_days": 30, "paused": False})
            self.assertEqual(h.ok(h.invoke("kept_prefs", {"keepDays": 5000}))["prefs"]["keep_days"], 3650)
            self.assertEqual(h.ok(h.invoke("kept_prefs", {"keepDays": 0}))["prefs"]["keep_days"], 0)
            self.assertIn("invalid argument", h.err(h.invoke("kept_prefs", {"keepDays": -1})))
            self.assertTrue(h.ok(h.invoke("kept_upload_now"))["force"])
            snap = h.ok(h.invoke("kept_prefs", {"paused": True, "auto": False}))
            self.assertFalse(snap["force"])
            self.assertEqual(snap["prefs"], {"auto": False, "keep_days": 0, "paused": True})
            snap = h.ok(h.invoke("kept_upload_now"))
            self.assertEqual((snap["force"], snap["prefs"]["paused"]), (True, False))
            self.assertEqual(h.read_config_json("kept-videos.json")["prefs"],
                             {"auto": False, "keep_days": 0, "paused": False})

    def test_remove_and_open_folder(self):
        with library_harness() as h:
            ids = make_card(h, {"a.mp4": b"a", "b.mp4": b"b"})
            h.ok(keep(h, ids["a.mp4"], "va"))
            h.ok(keep(h, ids["b.mp4"], "vb"))
            os.remove(os.path.join(videos_dir(h), "vb.mp4"))  # deleted by hand
            self.assertFalse(h.ok(h.invoke("kept_list"))["items"][1]["here"])
            before = len(h.events("kept-changed"))
            for vid in ["va", "vb", "nobody"]:
                self.assertIsNone(h.ok(h.invoke("kept_remove", {"vid": vid})))
            self.assertEqual(h.ok(h.invoke("kept_list"))["items"], [])
            self.assertEqual(os.listdir(videos_dir(h)), [])
            h.settle()
            # One notice per removal, the vid that no record holds included; the upload worker
            # (retrying beside the test) may send notices of its own in between.
            self.assertGreaterEqual(len(h.events("kept-changed")) - before, 3)
            self.assertIsNone(h.ok(h.invoke("kept_open_folder")))
        with library_harness(documents_dir=False) as h:
            self.assertEqual(h.err(h.invoke("kept_open_folder")), "No folder")


class LibraryFile(unittest.TestCase):
    def test_the_library_survives_a_restart(self):
        with library_harness(keep_dirs=True) as h:
            ids = make_card(h, {"a.mp4": b"abc"})
            h.ok(keep(h, ids["a.mp4"], "va", token="secret-token-1"))
            h.ok(h.invoke("kept_prefs", {"keepDays": 9}))
            h.quit()
            root = h.root
        try:
            with library_harness(root=root) as h:
                snap = h.ok(h.invoke("kept_list"))
                self.assertEqual([i["vid"] for i in snap["items"]], ["va"])
                self.assertEqual(snap["prefs"]["keep_days"], 9)
                self.assertEqual(h.ok(h.sim("video", uri="kwvideo://localhost/va"))["status"], 206)
        finally:
            import shutil
            shutil.rmtree(root, ignore_errors=True)

    def test_an_unreadable_library_file_is_kept_aside(self):
        with library_harness(start=False) as h:
            h.write_config_file("kept-videos.json", '{"items":[{"vid":')
            h.start()
            self.assertEqual(h.ok(h.invoke("kept_list"))["items"], [])
            h.ok(h.invoke("kept_prefs", {"keepDays": 3}))
            aside = glob.glob(os.path.join(h.app_config_dir(), "kept-videos.unreadable-*.json"))
            self.assertEqual(len(aside), 1)
            self.assertEqual(read_bytes(aside[0]), b'{"items":[{"vid":')
            self.assertEqual(h.read_config_json("kept-videos.json")["prefs"]["keep_days"], 3)

    def test_upload_tokens_never_reach_a_file_in_the_clear(self):
        earlier = {"items": [{"vid": "old", "sid": "s", "name": "old.mp4", "size": 1, "file": "old.mp4",
                              "token": "plain-token-from-an-earlier-version"}],
                   "prefs": {"auto": True, "keep_days": 30, "paused": True}}
        with library_harness(start=False) as h:
            h.write_config_file("kept-videos.json", json.dumps(earlier))
            h.start()
            ids = make_card(h, {"a.mp4": b"abc", "b.mp4": b"defg"})
            h.ok(keep(h, ids["a.mp4"], "va", token="new-secret-token-A"))
            h.ok(keep(h, ids["b.mp4"], "vb", token="new-secret-token-B"))
            h.ok(h.invoke("kept_prefs", {"paused": False}))
            h.ok(h.invoke("kept_remove", {"vid": "vb"}))
            h.quit()
            secrets = [b"plain-token-from-an-earlier-version", b"new-secret-token-A", b"new-secret-token-B"]
            written = [p for p in glob.glob(os.path.join(h.root, "**"), recursive=True)
                       if os.path.isfile(p) and not p.startswith(os.path.join(h.root, "card"))
                       and not os.path.basename(p).startswith("stderr-")]
            self.assertTrue(any(p.endswith("kept-videos.json") for p in written))
            for path in written:
                content = read_bytes(path)
                for secret in secrets:
                    self.assertNotIn(secret, content, path)


if __name__ == "__main__":
    unittest.main()
