"""The shell seen from a page and from the desktop: the permission table, the shell's own
commands, the settings and login files, the tray's watch entry, closing and a second start."""

import json
import os
import shutil
import unittest

from kwharness import Harness

ORIGIN = "https://kestrelwing.app"
GARAGE = ORIGIN + "/garage"


def acl(command):
    return "Command %s not allowed by ACL" % command


class PermissionTable(unittest.TestCase):
    def test_windows_pages_and_commands(self):
        windows = {"main": True, "panel-x": True, "panel-": True, "other": False}
        pages = {
            "local:/index.html": True,
            GARAGE + "?lap=3#top": True,
            "http://kestrelwing.app/garage": False,
            "https://www.kestrelwing.app/garage": False,
            "https://kestrelwing.app:8443/garage": False,
            "https://example.com/garage": False,
            GARAGE + "?p=C:\\Users": True,
            GARAGE + "#a\\b": True,
            "https://kestrelwing.app\\@evil.example/": False,
            "https://evil.example/garage?o=https://kestrelwing.app/": False,
        }
        with Harness() as h:
            for window, window_ok in windows.items():
                for url, page_ok in pages.items():
                    with self.subTest(window=window, url=url):
                        r = h.invoke("desktop_info", window=window, url=url)
                        if window_ok and page_ok:
                            self.assertEqual(h.ok(r)["version"], "0.1.2")
                        else:
                            self.assertEqual(h.err(r), acl("desktop_info"))
                        r = h.invoke("event:listen", {"event": "kept-changed"}, window=window, url=url)
                        if window_ok and page_ok:
                            self.assertIsInstance(h.ok(r), int)
                        else:
                            self.assertEqual(h.err(r), acl("event:listen"))

    def test_shell_internal_and_unknown_commands_are_refused(self):
        with Harness() as h:
            for command in ["plugin:dialog|open", "plugin:notification|notify", "plugin:updater|check",
                            "plugin:autostart|enable", "plugin:window-state|save_window_state",
                            "plugin:window|close", "plugin:tray|new", "unknown", "Desktop_info",
                            "desktop_info "]:
                with self.subTest(command=command):
                    self.assertEqual(h.err(h.invoke(command)), acl(command))
            self.assertFalse(h.seen(lambda l: "notification" in l))

    def test_refused_set_watch_changes_nothing(self):
        with Harness() as h:
            r = h.invoke("set_watch", {"on": False}, url="https://example.com/")
            self.assertEqual(h.err(r), acl("set_watch"))
            self.assertTrue(h.ok(h.invoke("desktop_info"))["watch"])
            self.assertFalse(os.path.exists(h.config_file("settings.json")))


class EventBridge(unittest.TestCase):
    def test_emit_and_emit_to(self):
        with Harness() as h:
            self.assertIsNone(h.ok(h.invoke("event:emit", {"event": "page-ready", "payload": {"n": 1}})))
            self.assertEqual(h.wait_event("page-ready"), {"event": "page-ready", "to": "*", "payload": {"n": 1}})
            self.assertIsNone(h.ok(h.invoke("event:emit_to", {"target": "panel-a", "event": "ping"})))
            self.assertEqual(h.wait_event("ping"), {"event": "ping", "to": "panel-a", "payload": None})

    def test_listener_ids_and_bad_names(self):
        with Harness() as h:
            a = h.ok(h.invoke("event:listen", {"event": "drive-found"}))
            b = h.ok(h.invoke("event:listen", {"event": "drive-found"}))
            self.assertNotEqual(a, b)
            self.assertIsNone(h.ok(h.invoke("event:unlisten", {"event": "drive-found", "eventId": a})))
            for bad in ["", "has space", "dot.ted", "caf\u00e9"]:
                with self.subTest(name=bad):
                    h.err(h.invoke("event:emit", {"event": bad}))
                    h.err(h.invoke("event:listen", {"event": bad}))
            h.settle()
            self.assertFalse(h.seen(lambda l: "event" in l and l["event"] not in ("kept-changed",)))


class DesktopInfo(unittest.TestCase):
    def test_six_keys_in_byte_order(self):
        with Harness(device="RIG-PC") as h:
            rid = h.send({"invoke": "desktop_info"})
            reply = h.reply(rid)
            info = reply["ok"]
            # json.loads keeps the order of the line's keys.
            self.assertEqual(list(info), ["autostart", "device", "kept", "update", "version", "watch"])
            self.assertEqual(info, {"autostart": False, "device": "RIG-PC", "kept": True,
                                    "update": None, "version": "0.1.2", "watch": True})

    def test_fallbacks(self):
        with Harness() as h:
            h.ok(h.sim("autostart_fails", value=True))
            info = h.ok(h.invoke("desktop_info"))
            self.assertEqual(info["device"], "this PC")
            self.assertIs(info["autostart"], False)

    def test_set_autostart(self):
        with Harness() as h:
            self.assertIsNone(h.ok(h.invoke("set_autostart", {"on": True})))
            self.assertTrue(h.state()["autostart"])
            self.assertTrue(h.ok(h.invoke("desktop_info"))["autostart"])
            # The tray's mark is not moved by the command.
            marks = {e["id"]: e["checked"] for e in h.state()["tray"]}
            self.assertFalse(marks["autostart"])
            h.ok(h.sim("autostart_fails", value=True))
            self.assertTrue(h.err(h.invoke("set_autostart", {"on": False})))


class Notify(unittest.TestCase):
    def test_cuts_by_characters(self):
        e, flag = "\u00e9", "\U0001F3C1"
        cases = [
            ("t" * 85, "b" * 205, "t" * 80, "b" * 200),
            (e * 80, e * 200, e * 80, e * 200),
            (e * 81, flag * 201, e * 80, flag * 200),
            ("", "", "", ""),
        ]
        with Harness() as h:
            for title, body, shown_title, shown_body in cases:
                with self.subTest(title=title[:3], n=len(title)):
                    self.assertIsNone(h.ok(h.invoke("notify", {"title": title, "body": body})))
                    n = h.wait_notification()
                    self.assertEqual(n, {"title": shown_title, "body": shown_body})

    def test_failing_notifications_still_reply_null(self):
        with Harness() as h:
            h.ok(h.sim("notifications_fail", value=True))
            self.assertIsNone(h.ok(h.invoke("notify", {"title": "a", "body": "b"})))


class ArgumentErrors(unittest.TestCase):
    def test_refused_before_the_body_runs(self):
        with Harness() as h:
            for command, args in [
                ("notify", {"body": "b"}),
                ("notify", {"title": None, "body": "b"}),
                ("notify", {"title": "t", "body": 5}),
                ("set_watch", {}),
                ("set_watch", {"on": "false"}),
                ("set_watch", {"on": 0}),
                ("set_autostart", {"on": None}),
                ("save_login", {"token": 7}),
            ]:
                with self.subTest(command=command, args=args):
                    self.assertIn(command, h.err(h.invoke(command, args)))
            h.settle()
            self.assertFalse(h.seen(lambda l: "notification" in l))
            self.assertFalse(h.state()["autostart"])
            self.assertFalse(os.path.exists(h.config_file("settings.json")))
            self.assertFalse(os.path.exists(h.config_file("login.json")))

    def test_raw_bytes(self):
        with Harness() as h:
            h.err(h.invoke("notify", raw=b"\x00\x01"))
            h.err(h.invoke("set_watch", raw=b"\x00\x01"))
            self.assertEqual(h.ok(h.invoke("desktop_info", raw=b"\x00\x01"))["version"], "0.1.2")
            self.assertIsNone(h.ok(h.invoke("load_login", raw=b"x")))

    def test_extra_members_are_ignored(self):
        with Harness() as h:
            self.assertIsNone(h.ok(h.invoke("set_watch", {"on": False, "other": [1, 2]})))


class Settings(unittest.TestCase):
    def test_watch_at_start_by_file(self):
        cases = [
            (None, True),
            ('{"watch":false}', False),
            ('{"watch":false}\n', False),
            ('{"a":[1,{"watch":true}],"watch":false,"z":null}', False),
            ('{"w\\u0061tch":false}', False),
            ("[false]", False),
            ('{"watch":true}', True),
            ('{"watch":false,"watch":false}', True),
            ('{"watch":"false"}', True),
            ('{"watch":0}', True),
            ('{"watch":null}', True),
            ("{}", True),
            ("[]", True),
            ("[false,false]", True),
            ("", True),
            ('{"watch":false} x', True),
            ('\ufeff{"watch":false}', True),
        ]
        for text, watch in cases:
            with self.subTest(text=text):
                h = Harness(start=False)
                try:
                    if text is not None:
                        h.write_config_file("settings.json", text)
                    h.start()
                    self.assertIs(h.ok(h.invoke("desktop_info"))["watch"], watch)
                    marks = {e["id"]: e["checked"] for e in h.state()["tray"]}
                    self.assertIs(marks["watch"], watch)
                    if text is not None:
                        with open(h.config_file("settings.json"), encoding="utf-8") as f:
                            self.assertEqual(f.read(), text)  # reading never repairs the file
                finally:
                    h.close()

    def test_set_watch_writes_the_file_and_the_next_start_reads_it(self):
        h = Harness(keep_dirs=True)
        try:
            self.assertIsNone(h.ok(h.invoke("set_watch", {"on": False})))
            with open(h.config_file("settings.json"), "rb") as f:
                self.assertEqual(f.read(), b'{"watch":false}')
            self.assertIs(h.ok(h.invoke("desktop_info"))["watch"], False)
            root = h.root
        finally:
            h.close()
        with Harness(root=root) as again:
            self.assertIs(again.ok(again.invoke("desktop_info"))["watch"], False)
        shutil.rmtree(root, ignore_errors=True)

    def test_no_configuration_folder(self):
        with Harness(config_dir=False) as h:
            self.assertIs(h.ok(h.invoke("desktop_info"))["watch"], True)
            self.assertIsNone(h.ok(h.invoke("set_watch", {"on": False})))
            self.assertIs(h.ok(h.invoke("desktop_info"))["watch"], False)
            self.assertIsNone(h.ok(h.invoke("save_login", {"token": "abc"})))
            self.assertIsNone(h.ok(h.invoke("load_login")))
            self.assertFalse(os.path.exists(os.path.join(h.root, "config")))


class Login(unittest.TestCase):
    def test_save_and_load(self):
        with Harness() as h:
            for token in ["x", "a" * 300, "\u00e9" * 150]:
                with self.subTest(n=len(token.encode())):
                    self.assertIsNone(h.ok(h.invoke("save_login", {"token": token})))
                    with open(h.config_file("login.json"), "rb") as f:
                        stored = json.loads(f.read())
                    self.assertEqual(list(stored), ["protected"])
                    if len(token) > 4:
                        self.assertNotIn(token, json.dumps(stored, ensure_ascii=False))
                    self.assertEqual(h.ok(h.invoke("load_login")), token)

    def test_no_usable_token_deletes_the_file(self):
        with Harness() as h:
            for args in [{"token": "a" * 301}, {"token": "\u00e9" * 151}, {"token": ""},
                         {"token": None}, {}]:
                with self.subTest(args=str(args)[:30]):
                    h.ok(h.invoke("save_login", {"token": "keep"}))
                    self.assertTrue(os.path.exists(h.config_file("login.json")))
                    self.assertIsNone(h.ok(h.invoke("save_login", args)))
                    self.assertFalse(os.path.exists(h.config_file("login.json")))
                    self.assertIsNone(h.ok(h.invoke("load_login")))

    def test_token_survives_a_restart(self):
        h = Harness(keep_dirs=True)
        h.ok(h.invoke("save_login", {"token": "session-123"}))
        root = h.root
        h.close()
        with Harness(root=root, keep_dirs=False) as again:
            self.assertEqual(again.ok(again.invoke("load_login")), "session-123")
        shutil.rmtree(root, ignore_errors=True)

    def test_plain_files_of_earlier_versions(self):
        cases = [
            ('{"token":"plain-1"}', "plain-1"),
            ('{"token":""}', ""),
            ('{"token":5}', None),
            ('["plain"]', None),
            ("", None),
            ("{", None),
        ]
        with Harness() as h:
            for text, want in cases:
                with self.subTest(text=text):
                    h.write_config_file("login.json", text)
                    self.assertEqual(h.ok(h.invoke("load_login")), want)
            h.write_config_file("login.json", '{"token":"plain-1"}')
            h.ok(h.invoke("save_login", {"token": "fresh"}))
            with open(h.config_file("login.json"), "rb") as f:
                self.assertEqual(list(json.loads(f.read())), ["protected"])
            self.assertEqual(h.ok(h.invoke("load_login")), "fresh")


class TrayAndWindow(unittest.TestCase):
    def test_tray_watch_toggles_and_saves(self):
        with Harness() as h:
            h.ok(h.sim("tray", item="watch"))
            with open(h.config_file("settings.json"), "rb") as f:
                self.assertEqual(f.read(), b'{"watch":false}')
            self.assertIs(h.ok(h.invoke("desktop_info"))["watch"], False)
            h.ok(h.sim("tray", item="watch"))
            with open(h.config_file("settings.json"), "rb") as f:
                self.assertEqual(f.read(), b'{"watch":true}')
            self.assertIs(h.ok(h.invoke("desktop_info"))["watch"], True)

    def test_close_hides_and_the_tray_shows_again(self):
        with Harness() as h:
            h.ok(h.sim("close", window="main"))
            main = h.window()
            self.assertIsNotNone(main)
            self.assertFalse(main["visible"])
            self.assertTrue(h.state()["tray_created"])
            h.ok(h.sim("tray", click="right"))
            self.assertFalse(h.window()["visible"])
            h.ok(h.sim("tray", click="left"))
            self.assertTrue(h.window()["visible"])
            self.assertTrue(h.window()["focused"])

    def test_import_and_uploads_show_main_then_tell_it(self):
        with Harness() as h:
            h.ok(h.sim("close", window="main"))
            h.ok(h.sim("tray", item="import"))
            self.assertEqual(h.wait_event("import-pick"), {"event": "import-pick", "to": "main", "payload": None})
            self.assertTrue(h.window()["visible"])
            h.ok(h.sim("close", window="main"))
            h.ok(h.sim("tray", item="uploads"))
            self.assertEqual(h.wait_event("open-uploads")["to"], "main")
            self.assertTrue(h.window()["visible"])

    def test_second_start_shows_main(self):
        with Harness() as h:
            h.ok(h.sim("close", window="main"))
            h.ok(h.sim("second_instance", args=["kestrelwing", "--hidden"]))
            self.assertTrue(h.window()["visible"])
            self.assertTrue(h.window()["focused"])

    def test_show_main_requests_attention(self):
        with Harness() as h:
            h.ok(h.sim("close", window="main"))
            self.assertIsNone(h.ok(h.invoke("show_main")))
            self.assertTrue(h.window()["visible"])
            self.assertIsNone(h.ok(h.invoke("show_main")))
            self.assertEqual(h.window_ops().count("attention"), 2)


if __name__ == "__main__":
    unittest.main()
