"""Updating, seen from a page and from the tray: the check against a loopback update service, the
download and its minisign signature (keys and signatures made here with the minisign tool), the
install through the platform's installer start, and the periodic and background checks."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from kwharness import Harness, HarnessError

VERSION = "0.1.2"
MANIFEST = "/desktop/latest.json"
NOT_VALID_RELEASE = "Could not fetch a valid release JSON from the remote"
MSI_MAGIC = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])


class UpdateService:
    """A loopback stand-in of the service's update side: each path answers with a fixed status and
    body; every request is recorded."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        self.cond = threading.Condition()
        service = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                with service.cond:
                    service.requests.append({"path": self.path, "accept": self.headers.get("Accept"),
                                             "agent": self.headers.get("User-Agent")})
                    service.cond.notify_all()
                    status, body = service.routes.get(self.path, (404, b"not here"))
                self.send_response(status)
                if status != 204:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def route(self, path, status, body=b""):
        with self.cond:
            self.routes[path] = (status, body if isinstance(body, bytes) else body.encode())

    def manifest(self, doc, status=200):
        self.route(MANIFEST, status, json.dumps(doc))

    def count(self, path=MANIFEST):
        with self.cond:
            return sum(1 for r in self.requests if r["path"] == path)

    def wait_count(self, n, path=MANIFEST, timeout=20.0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while sum(1 for r in self.requests if r["path"] == path) < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d requests of %s expected, got %r" % (n, path, self.requests))
                self.cond.wait(left)


class Signer:
    """Key pairs and signatures by the minisign tool."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def key(self, name):
        pub = os.path.join(self.folder, name + ".pub")
        self._run(["minisign", "-G", "-W", "-p", pub, "-s", os.path.join(self.folder, name + ".key")])
        with open(pub, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def sign(self, data, key="release", comment=None, legacy=False):
        self.count += 1
        path = os.path.join(self.folder, "package-%d" % self.count)
        with open(path, "wb") as f:
            f.write(data)
        cmd = ["minisign", "-S", "-s", os.path.join(self.folder, key + ".key"), "-m", path]
        if legacy:
            cmd.append("-l")
        if comment is not None:
            cmd += ["-t", comment]
        self._run(cmd)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    @staticmethod
    def _run(cmd):
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def zip_bytes(entries):
    """entries: (name, bytes) pairs, names written as given."""
    path = tempfile.mktemp(suffix=".zip")
    try:
        with zipfile.ZipFile(path, "w") as z:
            for name, data in entries:
                info = zipfile.ZipInfo(name)
                z.writestr(info, data)
        with open(path, "rb") as f:
            return f.read()
    finally:
        os.unlink(path)


class OrderedHarness(Harness):
    """A harness that also keeps every line it read, replies included, in the order written."""

    def _read(self):
        self.raw_order = []
        real = self.proc.stdout

        def recorded():
            for raw in real:
                try:
                    self.raw_order.append(json.loads(raw))
                except ValueError:
                    pass
                yield raw

        self.proc.stdout = recorded()
        super()._read()

    def position(self, match):
        return next(i for i, line in enumerate(self.raw_order) if match(line))


class UpdateCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys_dir = tempfile.mkdtemp(prefix="kw-update-keys-")
        cls.signer = Signer(cls.keys_dir)
        cls.pubkey = cls.signer.key("release")
        cls.signer.key("other")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys_dir, ignore_errors=True)

    def setUp(self):
        self.service = UpdateService()
        self.addCleanup(self.service.close)
        # The program's temporary folder (TMPDIR), watched by the install tests.
        self.tmp = tempfile.mkdtemp(prefix="kw-update-tmp-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        old = os.environ.get("TMPDIR")
        os.environ["TMPDIR"] = self.tmp
        self.addCleanup(lambda: os.environ.__setitem__("TMPDIR", old) if old is not None
                        else os.environ.pop("TMPDIR", None))

    def harness(self, app_args=(), **kw):
        # The fake clock keeps the periodic check from running unless a test moves time.
        h = OrderedHarness(app_args=app_args, origin=self.service.origin, pubkey=self.pubkey,
                           fake_clock=True, **kw)
        self.addCleanup(h.close)
        return h

    def publish(self, package, version="0.2.0", notes="Faster uploads", key="release", comment=None,
                platform="windows-x86_64-nsis", legacy=False, name="/pkg/KestrelWing-setup.exe"):
        """Serves `package` and a manifest that names it; gives the manifest."""
        self.service.route(name, 200, package)
        entry = {"url": self.service.origin + name,
                 "signature": self.signer.sign(package, key=key, comment=comment, legacy=legacy)}
        doc = {"version": version, "pub_date": "2026-12-01T10:00:00Z"}
        if notes is not None:
            doc["notes"] = notes
        if platform is None:
            doc.update(entry)
        else:
            doc["platforms"] = {platform: entry}
        self.service.manifest(doc)
        return doc

    def installer_lines(self, h):
        return [l["installer"] for l in h.seen(lambda l: "installer" in l)]


class Check(UpdateCase):
    def test_tray_check_when_up_to_date_tells_the_version(self):
        for version in [VERSION, "v0.1.2", "0.1.1", "0.1.2-rc.1"]:
            with self.subTest(version=version):
                self.service.manifest({"version": version, "url": "https://x/p", "signature": "s"})
                h = self.harness()
                before = self.service.count()
                h.sim("tray", item="update")
                n = h.wait_notification()
                self.assertEqual(n, {"title": "KestrelWing is up to date", "body": "Version 0.1.2"})
                self.assertEqual(self.service.count(), before + 1)
                self.assertIs(h.ok(h.invoke("check_update")), False)
                self.assertEqual(h.wait_notification()["title"], "KestrelWing is up to date")
                h.close()
        request = self.service.requests[0]
        self.assertEqual(request["accept"], "application/json")
        self.assertEqual(request["agent"], "KestrelWing-Updater/0.1.2")

    def test_no_content_means_up_to_date(self):
        self.service.route(MANIFEST, 204)
        h = self.harness()
        self.assertIs(h.ok(h.invoke("check_update")), False)
        self.assertEqual(h.wait_notification(),
                         {"title": "KestrelWing is up to date", "body": "Version 0.1.2"})
        h.sim("tray", item="update")
        self.assertEqual(h.wait_notification()["title"], "KestrelWing is up to date")

    def test_failed_checks_reply_the_error_and_the_tray_notifies_it(self):
        cases = {
            "404": (404, b"missing", NOT_VALID_RELEASE),
            "500": (500, b"oops", NOT_VALID_RELEASE),
            "not json": (200, b"<html>", "parse error"),
            "bad pub_date": (200, json.dumps({"version": "0.2.0", "pub_date": "today"}).encode(),
                             "invalid RFC 3339 date and time"),
            "bad version": (200, b'{"version":"2.0"}', "invalid semantic version"),
        }
        for name, (status, body, text) in cases.items():
            with self.subTest(name):
                self.service.route(MANIFEST, status, body)
                h = self.harness()
                err = h.err(h.invoke("check_update"))
                self.assertIn(text, err)
                h.sim("tray", item="update")
                self.assertEqual(h.wait_notification(), {"title": "Update check failed", "body": err})
                self.assertIsNone(h.ok(h.invoke("desktop_info"))["update"])
                h.close()

    def test_unreachable_endpoint_gives_the_clients_text(self):
        port = self.service.server.server_address[1]
        self.service.close()
        h = Harness(origin="http://127.0.0.1:%d" % port, pubkey=self.pubkey, fake_clock=True)
        self.addCleanup(h.close)
        err = h.err(h.invoke("check_update"))
        self.assertTrue(err)
        self.assertNotEqual(err, NOT_VALID_RELEASE)

    def test_plain_http_is_refused_off_loopback(self):
        h = Harness(origin="http://kestrelwing.invalid", pubkey=self.pubkey, fake_clock=True)
        self.addCleanup(h.close)
        self.assertIn("must use the https protocol",
                      h.err(h.invoke("check_update", url="http://kestrelwing.invalid/garage")))
        # A loopback manifest that points at a plain-http package elsewhere.
        self.service.manifest({"version": "0.2.0", "url": "http://example.com/p.exe",
                               "signature": "c2ln"})
        h2 = self.harness()
        self.assertEqual(h2.err(h2.invoke("check_update")),
                         "The update package address must use the https protocol: "
                         "http://example.com/p.exe")

    def test_newer_version_is_downloaded_verified_and_announced_before_the_reply(self):
        package = b"MZ" + os.urandom(3000)
        self.publish(package, version="v0.2.0", notes=None)
        h = self.harness()
        rid = h.send({"invoke": "check_update"})
        event = h.wait_event("update-ready")
        self.assertEqual(event["to"], "main")
        self.assertEqual(event["payload"], {"notes": None, "version": "0.2.0"})
        self.assertIs(h.ok(h.reply(rid)), True)
        self.assertLess(h.position(lambda l: l.get("event") == "update-ready"),
                        h.position(lambda l: l.get("id") == rid and "ok" in l))
        self.assertEqual(self.service.count("/pkg/KestrelWing-setup.exe"), 1)
        download = [r for r in self.service.requests if r["path"] == "/pkg/KestrelWing-setup.exe"][0]
        self.assertEqual(download["accept"], "application/octet-stream")
        self.assertEqual(download["agent"], "KestrelWing-Updater/0.1.2")
        self.assertEqual(h.ok(h.invoke("desktop_info"))["update"], {"notes": None, "version": "0.2.0"})

        # A held update answers every check at once, with no request and nothing shown.
        asked = self.service.count()
        self.assertIs(h.ok(h.invoke("check_update")), True)
        h.sim("tray", item="update")
        h.settle()
        self.assertIs(h.ok(h.invoke("check_update")), True)
        self.assertEqual(self.service.count(), asked)
        self.assertEqual(len(h.events("update-ready")), 1)
        self.assertFalse(h.seen(lambda l: "notification" in l))

    def test_notes_travel_with_the_notice(self):
        self.publish(b"MZ notes", version="0.3.0-beta.2", notes="Faster uploads")
        h = self.harness()
        self.assertIs(h.ok(h.invoke("check_update")), True)
        notice = {"notes": "Faster uploads", "version": "0.3.0-beta.2"}
        self.assertEqual(h.wait_event("update-ready")["payload"], notice)
        self.assertEqual(h.ok(h.invoke("desktop_info"))["update"], notice)

    def test_platform_keys_and_the_top_level_form(self):
        for platform in ["windows-x86_64", None]:
            with self.subTest(platform=platform):
                self.publish(b"MZ fallback", platform=platform, legacy=True)
                h = self.harness()
                self.assertIs(h.ok(h.invoke("check_update")), True)
                h.close()
        self.publish(b"MZ linux", platform="linux-x86_64")
        h = self.harness()
        self.assertEqual(h.err(h.invoke("check_update")),
                         "None of the fallback platforms `windows-x86_64-nsis`, `windows-x86_64` "
                         "were found in the response `platforms` object")
        self.service.manifest({"version": "0.2.0", "signature": "c2ln"})
        self.assertEqual(h.err(h.invoke("check_update")),
                         "the `url` field was not set on the updater response")

    def test_signatures_that_do_not_hold_keep_nothing(self):
        cases = {
            "another key": (dict(key="other"),
                            "The signature was created with a different key than the one provided"),
            "another version": (dict(comment="timestamp:1\tversion:0.3.0"),
                                "The update was signed for version 0.3.0 but the update endpoint "
                                "announced version 0.2.0. The endpoint response may have been "
                                "tampered with to force installing a different release."),
        }
        for name, (kw, text) in cases.items():
            with self.subTest(name):
                self.publish(b"MZ signed", **kw)
                h = self.harness()
                self.assertEqual(h.err(h.invoke("check_update")), text)
                self.assertIsNone(h.ok(h.invoke("desktop_info"))["update"])
                self.assertFalse(h.events("update-ready"))
                self.assertEqual(h.err(h.invoke("install_update")), "No update downloaded.")
                h.close()
        # The signed version may carry its "v"; the check then holds.
        self.publish(b"MZ signed", comment="version:v0.2.0")
        h = self.harness()
        self.assertIs(h.ok(h.invoke("check_update")), True)

    def test_missing_package_is_a_failed_download(self):
        self.publish(b"MZ gone")
        self.service.route("/pkg/KestrelWing-setup.exe", 404, b"")
        h = self.harness()
        self.assertEqual(h.err(h.invoke("check_update")),
                         "Download request failed with status: 404 Not Found")
        self.assertIsNone(h.ok(h.invoke("desktop_info"))["update"])


class OddReplies(UpdateCase):
    def test_a_manifest_with_text_after_it_is_no_manifest(self):
        for body in (b'{"version":"9.0.0","url":"u","signature":"s"}\0garbage',
                     b'{"version":"9.0.0","url":"u","signature":"s"}garbage'):
            self.service.route(MANIFEST, 200, body)
            h = self.harness()
            self.assertIn("text after the JSON value", h.err(h.invoke("check_update")))
            h.close()

    def test_a_redirection_without_a_location_is_the_final_reply(self):
        self.service.route(MANIFEST, 302, b"x" * 100000)
        h = self.harness()
        self.assertEqual(h.err(h.invoke("check_update")), NOT_VALID_RELEASE)
        self.publish(b"MZ moved")
        self.service.route("/pkg/KestrelWing-setup.exe", 302, b"x" * 100000)
        self.assertEqual(h.err(h.invoke("check_update")),
                         "Download request failed with status: 302 Found")


class Timers(UpdateCase):
    def test_first_periodic_check_after_20_s_then_21600_s_after_each_check_ends(self):
        self.service.route(MANIFEST, 204)
        h = self.harness()
        self._settle_clock(h)
        h.advance_and_settle(19.5)
        self.assertEqual(self.service.count(), 0)
        h.advance(0.5)
        self.service.wait_count(1)
        self._settle_clock(h)
        h.advance_and_settle(21599)
        self.assertEqual(self.service.count(), 1)
        h.advance(1)
        self.service.wait_count(2)
        # A periodic check shows nothing, even when up to date.
        self._settle_clock(h)
        self.assertFalse(h.seen(lambda l: "notification" in l))

    def test_showing_the_hidden_window_starts_a_background_check_at_most_every_1800_s(self):
        self.service.route(MANIFEST, 404)
        h = self.harness()
        h.sim("close", window="main")
        self._settle_clock(h)
        # The periodic check at 20 s counts as the latest check.
        h.advance(20)
        self.service.wait_count(1)
        self._settle_clock(h)
        h.sim("tray", click="left")
        h.sim("close", window="main")
        h.advance_and_settle(1800)
        h.sim("tray", click="left")
        h.sim("close", window="main")
        time.sleep(0.3)
        self.assertEqual(self.service.count(), 1)
        h.advance(0.001)
        h.sim("tray", click="left")
        self.service.wait_count(2)
        # A background check's failure is never shown.
        self._settle_clock(h)
        self.assertFalse(h.seen(lambda l: "notification" in l))

    def test_a_deeply_nested_manifest_met_by_the_start_up_check_leaves_the_program_running(self):
        levels = 150000
        deep = '{"version":"9.0.0","platforms":{"a":' + "[" * levels + "]" * levels + "}}"
        self.service.route(MANIFEST, 200, deep)
        h = self.harness()
        self._settle_clock(h)
        h.advance(20)
        self.service.wait_count(1)
        self._settle_clock(h)
        # The check has ended with the reader's fault, shown nowhere; the program still answers.
        self.assertIsNone(h.ok(h.invoke("desktop_info"))["update"])
        self.assertFalse(h.seen(lambda l: "notification" in l))
        self.assertIn("nested deeper than 128 levels", h.err(h.invoke("check_update")))
        self.assertIsNone(h.proc.poll())

    def _settle_clock(self, h):
        """Waits until every sleeper of the fake clock sleeps again after a move of time."""
        deadline = time.monotonic() + 10
        last, stable = None, 0
        while stable < 5:
            n = h.ok(h.sim("sleepers"))
            stable = stable + 1 if n == last else 0
            last = n
            if time.monotonic() > deadline:
                raise AssertionError("the fake clock's sleepers did not settle")
            time.sleep(0.02)


class Install(UpdateCase):
    def downloaded(self, package, app_args=(), **publish):
        self.publish(package, **publish)
        h = self.harness(app_args=app_args)
        self.assertIs(h.ok(h.invoke("check_update")), True)
        return h

    def assert_no_window_state(self, h):
        self.assertFalse(os.path.exists(h.config_file(".window-state.json")))

    def test_executable_installer_starts_and_the_program_ends_without_saving_window_state(self):
        package = b"MZ" + os.urandom(100)
        h = self.downloaded(package, app_args=["--hidden", "two words"])
        rid = h.send({"invoke": "install_update"})
        self.assertEqual(h.wait_exit(), 0)
        self.assertEqual(h.wait_process(), 0)
        # The page gets no reply: the process ended first.
        with self.assertRaises(HarnessError):
            h.reply(rid, timeout=0.5)
        [start] = self.installer_lines(h)
        self.assertEqual(start["args"], ["/P", "/UPDATE", "/R", "/ARGS", "--hidden", '"two words"'])
        self.assertTrue(start["program"].startswith(self.tmp + "/kestrelwing-update-"))
        self.assertTrue(start["program"].endswith(".exe"))
        with open(start["program"], "rb") as f:
            self.assertEqual(f.read(), package)
        self.assert_no_window_state(h)

    def test_windows_installer_with_and_without_systemroot(self):
        for root, program in [(None, "msiexec.exe"),
                              ("C:\\Windows", "C:\\Windows\\System32\\msiexec.exe")]:
            with self.subTest(root=root):
                h = self.downloaded(MSI_MAGIC + b"msi body", app_args=["--hidden"],
                                    name="/pkg/KestrelWing.msi")
                if root:
                    h.ok(h.request({"sim": "env", "name": "SYSTEMROOT", "value": root}))
                h.send({"invoke": "install_update"})
                self.assertEqual(h.wait_exit(), 0)
                [start] = self.installer_lines(h)
                self.assertEqual(start["program"], program)
                self.assertEqual(start["args"][0], "/i")
                self.assertTrue(start["args"][1].endswith(".msi"))
                self.assertEqual(start["args"][2:], ["/passive", "/promptrestart",
                                                     "AUTOLAUNCHAPP=True", 'LAUNCHAPPARGS="--hidden"'])
                self.assert_no_window_state(h)
                h.close()

    def test_zip_package_installs_the_installer_inside(self):
        package = zip_bytes([("readme.txt", b"r"), ("KestrelWing-0.2.0-setup.exe", b"MZ zipped")])
        h = self.downloaded(package, name="/pkg/KestrelWing.zip")
        h.send({"invoke": "install_update"})
        self.assertEqual(h.wait_exit(), 0)
        [start] = self.installer_lines(h)
        self.assertTrue(start["program"].endswith("/KestrelWing-0.2.0-setup.exe"))
        self.assertEqual(start["args"], ["/P", "/UPDATE", "/R", "/ARGS"])

    def test_package_of_no_known_kind_then_nothing_downloaded(self):
        h = self.downloaded(b"#!/bin/sh\necho not an installer\n")
        self.assertEqual(h.err(h.invoke("install_update")), "invalid updater binary format")
        self.assertEqual(h.err(h.invoke("install_update")), "No update downloaded.")
        self.assertEqual(h.err(h.invoke("install_update")), "No update downloaded.")
        self.assertIsNone(h.ok(h.invoke("desktop_info"))["update"])
        self.assertFalse(self.installer_lines(h))
        self.assertEqual(os.listdir(self.tmp), [])
        # The field is empty again, so the next check downloads the update again.
        self.assertIs(h.ok(h.invoke("check_update")), True)
        self.assertEqual(self.service.count("/pkg/KestrelWing-setup.exe"), 2)

    def test_zip_slip_package_is_refused_and_writes_nothing_outside(self):
        outside = os.path.join(self.tmp, "escaped.exe")
        package = zip_bytes([("KestrelWing-setup.exe", b"MZ inside"),
                             ("../escaped.exe", b"MZ outside")])
        h = self.downloaded(package, name="/pkg/KestrelWing.zip")
        self.assertEqual(h.err(h.invoke("install_update")),
                         "The update archive was refused: its entry \"../escaped.exe\" is a path "
                         "that climbs out of its folder.")
        self.assertFalse(os.path.exists(outside))
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertFalse(self.installer_lines(h))
        self.assertEqual(h.err(h.invoke("install_update")), "No update downloaded.")

    def test_installer_that_does_not_start_leaves_the_program_running(self):
        h = self.downloaded(b"MZ fails")
        h.sim("installer_fails", value="Access is denied. (os error 5)")
        self.assertEqual(h.err(h.invoke("install_update")), "Access is denied. (os error 5)")
        self.assertEqual(h.err(h.invoke("install_update")), "No update downloaded.")
        self.assertEqual(h.ok(h.invoke("desktop_info"))["version"], VERSION)


if __name__ == "__main__":
    unittest.main()
