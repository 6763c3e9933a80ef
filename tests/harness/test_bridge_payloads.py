"""Hostile page calls through the bridge: every call with an id gets exactly one reply, nothing
a page sends can bring the program down, and the permission table still decides first."""

import json
import unittest

from kwharness import Harness

ORIGIN = "https://kestrelwing.app"


def nested(levels):
    """JSON text of `levels` arrays, one inside the other."""
    return "[" * levels + "]" * levels


def notify_line(rid, title_json, extra="", url=None):
    """A raw notify call; its title is given as JSON text, so escapes reach the program as sent."""
    line = '{"id":%s,"invoke":"notify","args":{"title":%s,"body":"b"%s}' % (
        json.dumps(rid), title_json, extra)
    if url is not None:
        line += ',"url":%s' % json.dumps(url)
    return line + "}"


class HostilePayloads(unittest.TestCase):
    def setUp(self):
        self.h = Harness()

    def tearDown(self):
        self.h.close()

    def reply_to(self, line, rid):
        self.h.send(line)
        return self.h.reply(rid)

    def test_depth_surrogates_and_text(self):
        # The outer object is the first level and "args" the second, so `n` arrays inside
        # "args" make a call n + 2 levels deep.
        cases = [
            ("depth 128", notify_line("d128", '"t"', ',"x":' + nested(126)), None),
            ("depth 129", notify_line("d129", '"t"', ',"x":' + nested(127)),
             "nested deeper than 128 levels"),
            ("depth 100000", notify_line("deep", '"t"', ',"x":' + nested(100000)),
             "nested deeper than 128 levels"),
            ("lone high surrogate", notify_line("hi", r'"a\ud800"'), "lone UTF-16 surrogate"),
            ("lone low surrogate", notify_line("lo", r'"\udc00a"'), "lone UTF-16 surrogate"),
            ("high then text", notify_line("hx", r'"\ud83dx"'), "lone UTF-16 surrogate"),
            ("pair reversed", notify_line("rev", r'"\ude00\ud83d"'), "lone UTF-16 surrogate"),
            ("surrogate pair", notify_line("pair", r'"\ud83d\ude00"'), None),
            ("NUL", notify_line("nul", r'"a\u0000b"'), None),
        ]
        titles = {"d128": "t", "pair": "\U0001F600", "nul": "a\x00b"}
        for name, line, error in cases:
            with self.subTest(name):
                rid = json.loads(line[: line.index(',"invoke"')] + "}")["id"]
                r = self.reply_to(line, rid)
                if error is None:
                    self.assertIsNone(self.h.ok(r))
                    n = self.h.wait_notification()
                    self.assertEqual(n["title"], titles[rid])
                else:
                    self.assertIn("invalid args for command `notify`", self.h.err(r))
                    self.assertIn(error, self.h.err(r))
        # Still answering, and no notification came of a refused call.
        self.assertEqual(self.h.ok(self.h.invoke("desktop_info"))["version"], "0.1.2")
        self.assertEqual(len(self.h.seen(lambda l: "notification" in l)), 3)

    def test_id_found_wherever_it_stands(self):
        # The id after a bad argument, and after a deep one.
        r = self.reply_to(r'{"args":{"title":"\ud800","body":"b"},"invoke":"notify","id":41}', 41)
        self.assertIn("lone UTF-16 surrogate", self.h.err(r))
        line = '{"invoke":"desktop_info","args":{"x":%s},"id":42}' % nested(100000)
        self.assertIn("nested deeper", self.h.err(self.reply_to(line, 42)))
        # A line cut short after its id still gets its reply under it.
        self.assertIn("invalid JSON", self.h.err(self.reply_to('{"id":43,"invoke":"desktop_', 43)))
        # Every later line is answered as usual.
        self.assertEqual(self.h.ok(self.h.invoke("take_pending")), [])

    def test_arguments_that_are_not_an_object(self):
        for args in ([1], "text", 5, True):
            with self.subTest(args=args):
                self.assertIn("invalid argument `title` for command `notify`",
                              self.h.err(self.h.invoke("notify", args)))
                # A command without arguments reads none of them.
                self.assertEqual(self.h.ok(self.h.invoke("desktop_info", args))["kept"], True)

    def test_permission_table_decides_before_the_arguments(self):
        foreign = "https://example.com/garage"
        for title in (r'"\ud800"', '"t"'):
            with self.subTest(title=title):
                r = self.reply_to(notify_line("f", title, url=foreign), "f")
                self.assertEqual(self.h.err(r), "Command notify not allowed by ACL")
        line = '{"id":"fd","invoke":"notify","url":%s,"args":{"x":%s}}' % (
            json.dumps(foreign), nested(100000))
        self.assertEqual(self.h.err(self.reply_to(line, "fd")), "Command notify not allowed by ACL")


class PanelArguments(unittest.TestCase):
    def test_sizes_clamp_and_addresses_encode(self):
        big = 2**32 - 1
        cases = [  # arguments beside name and path, then the inner size the window gets
            ({"w": -5}, (0, 720)),
            ({"w": 1e300}, (big, 720)),
            ({"h": -1e300}, (1100, 0)),
            ({"w": -5, "h": 1e300}, (0, big)),
            ({"w": 1e300, "h": -0.5}, (big, 0)),
        ]
        with Harness() as h:
            for i, (extra, size) in enumerate(cases):
                with self.subTest(extra=extra):
                    name = "size%d" % i
                    self.assertIsNone(h.ok(h.invoke("open_panel",
                                                    dict(extra, name=name, path="/s/p"))))
                    inner = h.window("panel-" + name)["inner_size"]
                    self.assertEqual((inner["width"], inner["height"]), size)
            self.assertIsNone(h.ok(h.invoke("open_panel", {"name": "blank", "path": "/s/a b"})))
            self.assertEqual(h.window("panel-blank")["url"], ORIGIN + "/s/a%20b")
            for path in ("/s/a\\b", "/s/a\tb", "/s/%2e%2e/garage"):
                self.assertEqual(h.err(h.invoke("open_panel", {"name": "bad", "path": path})),
                                 "Bad panel address")


if __name__ == "__main__":
    unittest.main()
