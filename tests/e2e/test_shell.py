"""The real shell end to end: kestrelwing-e2e under Xvfb against the loopback stand-in.

The loader page while the service is down and its hand-over to "/garage"; then the page API
through the real bridge, panels, video, pages of other origins, a dropped file, closing the
main window and a second start; and a maximized window across a restart under a window manager.
"""

import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from shell_session import JsError, Session, box_of, make_video, pixels_of, \
    play_video_js, sha256_of, wait_for

BUTTON = "#4F9DFF"  # the loader's button; the mark's stroke is thin beside it
MARK = "#F08A24"  # the dot of the loader's mark, drawn with its first text
MARK_DRAWN = 40
GARAGE = "#203040"  # the stand-in pages' background
CHUNK = 32 * 1024 * 1024
RETRY = 15.0
DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
# The drag source's GTK bindings are Debian's python3-gi, which serves Debian's own interpreter.
GI_PYTHON = "/usr/bin/python3"


@unittest.skipUnless(os.environ.get("KW_E2E_APP"), "KW_E2E_APP names the program under test")
class LoaderEndToEnd(unittest.TestCase):
    """The loader page while the service is down: it says it is connecting, then that it is
    offline with "Try again", retries on its own timer and hands over to "/garage" once the
    service answers. The stand-in holds each probe until the test lets it fail, so what is on
    screen does not depend on how quickly the machine draws it."""

    def setUp(self):
        s = self.s = Session("loader")
        self.addCleanup(s.close)
        # The service is down at first: connections are taken and held unanswered.
        s.store.set_mode("hold", None)
        s.start_app()

    def connections(self):
        with self.s.store.lock:
            return list(self.s.store.connections)

    def healthz_probes(self, after):
        """When the page probed the service after `after`: connections while it was down,
        requests of "/healthz" once it is up."""
        with self.s.store.lock:
            return sorted([t for t, _ in self.s.store.connections if t > after] +
                          [t for t, p in self.s.store.requests if p == "/healthz" and t > after])

    def test_offline_retries_then_hands_over(self):
        s = self.s
        # First attempt: the probe hangs, the page says it is connecting.
        wait_for(lambda: len(self.connections()) >= 1, 60, what="the first probe")
        connecting = s.screenshot_when("loader-1-connecting",
                                       lambda p: pixels_of(p, MARK) > MARK_DRAWN,
                                       what="the loader page to be drawn")
        self.assertLess(pixels_of(connecting, BUTTON), 1500, "no button while connecting")

        # The probe fails: "You're offline", the explanation and "Try again".
        s.store.set_mode("drop")
        first_failure = s.store.release_held()
        offline = s.screenshot_when("loader-2-offline", lambda p: pixels_of(p, BUTTON) > 2500,
                                    what="the offline page")
        self.assertGreater(pixels_of(offline, BUTTON), 2500, "the button is shown")

        # "Try again" starts an attempt at once; the button stays while it runs.
        s.store.set_mode("hold", None)
        before = len(self.connections())
        x, y, w, h = box_of(offline, BUTTON)
        s.x("xdotool", "mousemove", str(x + w // 2), str(y + h - 8), "click", "1")
        wait_for(lambda: len(self.connections()) > before, 30, what="the probe of Try again")
        # The probe is under way, so the page has done all it does on a click.
        retrying = s.screenshot_when("loader-3-retrying",
                                     lambda p: pixels_of(p, MARK) > MARK_DRAWN,
                                     what="the retrying page")
        self.assertGreater(pixels_of(retrying, BUTTON), 2500, "the button stays while retrying")
        s.store.set_mode("drop")
        retry_failure = s.store.release_held()

        # The page's own timer retries 15 s after the first failure; the service answers now,
        # with an error status, which still counts as reachable.
        s.store.healthz_status = 500
        s.store.set_mode("http")
        probe = wait_for(lambda: self.healthz_probes(retry_failure), 60,
                         what="the timed retry")[0]
        self.assertGreater(probe - first_failure, RETRY - 1.5)
        self.assertLess(probe - first_failure, RETRY + 3.0)
        loaded = s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "garage",
                                     timeout=90)
        self.assertEqual(loaded["href"], s.origin + "/garage")
        self.assertEqual(loaded["api"], "object")
        s.screenshot_when("loader-4-handed-over", lambda p: pixels_of(p, GARAGE) > 10000,
                          what="the garage page")
        # The loader page stays out of the history.
        self.assertEqual(s.js("garage", "return history.length;"), 1)


@unittest.skipUnless(os.environ.get("KW_E2E_APP"), "KW_E2E_APP names the program under test")
class ShellEndToEnd(unittest.TestCase):
    """One program serves the class while it stays sound; each test first makes sure it is at
    the garage page with its main window shown and no panel or picker open, and starts a fresh
    session where it is not, so that one test's failure stays its own."""

    sessions = 0

    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="kw-e2e-files-")
        cls.video = os.path.join(cls.files, "clip.mp4")
        make_video(cls.video)
        # A folder for the folder picker: a logger file of 32 MiB and a video.
        cls.card = os.path.join(cls.files, "card")
        os.makedirs(cls.card)
        cls.data = os.path.join(cls.card, "session.xrk")
        with open(cls.data, "wb") as f:
            f.write(os.urandom(CHUNK + 1000))
        cls.s = None
        cls.fresh_session()

    @classmethod
    def tearDownClass(cls):
        if cls.s:
            cls.s.close()
        shutil.rmtree(cls.files, ignore_errors=True)

    @classmethod
    def fresh_session(cls):
        if cls.s:
            cls.s.close()
        cls.sessions += 1
        s = cls.s = Session("shell" if cls.sessions == 1 else "shell-%d" % cls.sessions)
        s.keep_video("clip-1", "clip-1.mp4", cls.video)
        s.start_app()
        s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "garage",
                            timeout=90)
        wait_for(lambda: s.visible_windows("KestrelWing"), 30, what="main")

    def sound(self):
        s = self.s
        if s.app.poll() is not None or s.visible_windows(s.PICKER_TITLE) or \
                not s.visible_windows("KestrelWing"):
            return False
        try:
            return s.js("garage", "return [location.pathname, "
                                  "(await KW.invoke('panel_layout')).length];",
                        timeout=30) == ["/garage", 0]
        except (JsError, TimeoutError):
            return False

    def setUp(self):
        self.s.store.healthz_status = 200
        self.s.store.set_mode("http")
        if not self.sound():
            self.fresh_session()

    def test_02_commands_of_each_family_through_the_bridge(self):
        s = self.s
        info = s.js("garage", "return await KW.invoke('desktop_info');")
        self.assertEqual(info["version"], "0.1.2")
        self.assertEqual(sorted(info), ["autostart", "device", "kept", "update", "version", "watch"])
        self.assertIsNone(s.js("garage", "return await KW.invoke('set_watch', {on: false});"))
        self.assertFalse(s.js("garage", "return (await KW.invoke('desktop_info')).watch;"))
        self.assertIsNone(s.js("garage", "return await KW.invoke('save_login', {token: 't-1'});"))
        self.assertEqual(s.js("garage", "return await KW.invoke('load_login');"), "t-1")
        self.assertEqual(s.js("garage", "return await KW.invoke('take_pending');"), [])
        listed = s.js("garage", "return await KW.invoke('kept_list');")
        self.assertEqual([i["vid"] for i in listed["items"]], ["clip-1"])
        self.assertTrue(listed["items"][0]["here"])
        self.assertEqual(s.js("garage", "return await KW.invoke('panel_layout');"), [])
        # The update commands answer too (this service has no update to offer).
        for code in ("return await KW.invoke('check_update');",
                     "return await KW.invoke('install_update');"):
            try:
                s.js("garage", code)
            except JsError as e:
                self.assertTrue(str(e))
        # Refusals come back as the error text, a string.
        with self.assertRaises(JsError) as e:
            s.js("garage", "return await KW.invoke('file_info', {id: 'seven'});")
        self.assertIn("id", str(e.exception))
        self.assertNotIn("thrown", str(e.exception))
        with self.assertRaises(JsError):
            s.js("garage", "return await KW.invoke('no_such_command');")

    def test_03_folder_pick_and_a_32_mib_chunk_as_an_array_buffer(self):
        s = self.s
        s.js("garage", "window.picking = KW.invoke('pick_and_scan'); return null;")
        s.pick_folder(self.card, shot="folder-picker")
        scan = s.js("garage", "return await window.picking;", timeout=30)
        files = {f["name"]: f for f in scan["files"]}
        self.assertIn("session.xrk", files)
        self.assertEqual(files["session.xrk"]["kind"], "data")
        self.assertEqual(list(scan), ["root", "label", "files"])  # its own field order
        fid = files["session.xrk"]["id"]

        got = s.js("garage", """
          const t0 = performance.now();
          const buf = await KW.invoke('read_chunk', {id: %d, offset: 0, len: %d});
          const ms = performance.now() - t0;
          const digest = await crypto.subtle.digest('SHA-256', buf);
          const hex = Array.from(new Uint8Array(digest)).map(b => b.toString(16).padStart(2, '0')).join('');
          return {isBuffer: buf instanceof ArrayBuffer, size: buf.byteLength, hex, ms};
        """ % (fid, CHUNK), timeout=60)
        self.assertTrue(got["isBuffer"])
        self.assertEqual(got["size"], CHUNK)
        self.assertEqual(got["hex"], sha256_of(self.data, CHUNK))
        info = s.js("garage", "return await KW.invoke('file_info', {id: %d});" % fid, timeout=60)
        self.assertEqual(info["sha256"], sha256_of(self.data))

    def test_04_events_reach_the_listening_pages(self):
        s = self.s
        s.js("garage", """
          window.got = [];
          window.stopKept = await KW.listen('kept-changed', e => got.push(e));
          window.stopPing = await KW.listen('page-ping', e => got.push(e));
          return null;""")
        snapshot = s.js("garage", "return await KW.invoke('kept_prefs', {keepDays: 12});")
        self.assertEqual(snapshot["prefs"]["keep_days"], 12)
        s.js("garage", "await KW.emit('page-ping', {n: 1}); return null;")
        got = wait_for(lambda: (lambda g: g if len(g) >= 2 else None)(
            s.js("garage", "return got;")), 30, what="two events")
        kept = [e for e in got if e["event"] == "kept-changed"]
        self.assertEqual(kept[0]["payload"]["prefs"]["keep_days"], 12)
        self.assertIn({"event": "page-ping", "payload": {"n": 1}}, got)
        # After unlisten nothing more arrives. Events reach a page in the order they were sent,
        # so once a later one has come, the earlier one would have come before it.
        s.js("garage", "window.marks = []; await KW.listen('page-mark', e => marks.push(e));"
                       "await stopPing(); got.length = 0; await KW.emit('page-ping', 2);"
                       "await KW.emit('page-mark', 3); return null;")
        s.wait_page_state("garage", "return marks.length > 0;", 30, "the later event")
        self.assertEqual(s.js("garage", "return got;"), [])
        with self.assertRaises(JsError):
            s.js("garage", "return await KW.listen('bad name!', () => {});")

    def test_02b_hostile_calls_each_get_one_reply(self):
        s = self.s
        # A lone surrogate, as text cut in the middle of an emoji leaves it: the call rejects.
        started = time.monotonic()
        outcome = s.js("garage", """
          try { await KW.invoke('notify', {title: 'cut \\ud83d', body: 'x'}); return 'resolved'; }
          catch (e) { return 'rejected: ' + e; }""", timeout=30)
        self.assertLess(time.monotonic() - started, 30)
        self.assertIn("rejected: invalid args for command `notify`", outcome)
        self.assertIn("lone UTF-16 surrogate", outcome)
        # A surrogate pair is text like any other.
        self.assertIsNone(s.js("garage", "return await KW.invoke('notify', "
                                         "{title: '\\ud83d\\ude00', body: 'x'});"))
        # The page's own relay event, nested 200,000 deep: one error reply, and the program lives.
        reply = relay_event(s, "deep", """
          const d = 200000;
          const text = '{"id":"deep","cmd":"desktop_info","args":{"x":' + '['.repeat(d) +
                       ']'.repeat(d) + '}}';""")
        self.assertEqual(reply["id"], "deep")
        self.assertIn("nested deeper than 128 levels", reply["err"])
        # A relay event whose text holds a raw lone surrogate: the bridge cannot read it at all,
        # and the relay answers under the id it read.
        reply = relay_event(s, "raw", """
          const text = '{"id":"raw","cmd":"notify","args":{"title":"\ud800","body":"x"}}';""")
        self.assertEqual(reply["id"], "raw")
        self.assertIn("cannot be read", reply["err"])
        self.assertIsNone(s.app.poll(), "the program still runs")
        self.assertEqual(s.js("garage", "return (await KW.invoke('desktop_info')).version;"),
                         "0.1.2")

    def test_05_panels_open_reuse_layout_and_close(self):
        s = self.s
        s.js("garage", """return await KW.invoke('open_panel',
            {name: 'laps', path: '/s/laps?id=1', x: 40, y: 50, w: 800, h: 600});""")
        s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "laps")
        self.assertEqual(s.js("laps", "return (await KW.invoke('desktop_info')).version;"),
                         "0.1.2")
        self.assertEqual(s.js("laps", "return document.title;"), "laps")
        self.assertTrue(s.visible_windows("KestrelWing · laps"))
        layout = s.js("garage", "return await KW.invoke('panel_layout');")
        self.assertEqual(len(layout), 1)
        self.assertEqual(list(layout[0]), ["fullscreen", "h", "name", "w", "x", "y"])
        self.assertEqual((layout[0]["name"], layout[0]["w"], layout[0]["h"]), ("laps", 800, 600))
        self.assertEqual((layout[0]["x"], layout[0]["y"]), (40, 50))

        # Events to one label reach that window only; "main" gets what is sent to "main".
        s.js("laps", "window.got = []; await KW.listen('for-panel', e => got.push(e.payload));"
                     "await KW.listen('for-main', e => got.push('wrong')); return null;")
        s.js("garage", "window.mainGot = []; await KW.listen('for-main', e => mainGot.push(e.payload));"
                       "return null;")
        s.js("garage", "await KW.emitTo('panel-laps', 'for-panel', 'p'); "
                       "await KW.emitTo('main', 'for-main', 'm'); return null;")
        self.assertEqual(wait_for(lambda: s.js("laps", "return got.length ? got : null;"), 30),
                         ["p"])
        self.assertEqual(wait_for(lambda: s.js("garage", "return mainGot.length ? mainGot : null;"),
                                  10), ["m"])
        self.assertEqual(s.js("laps", "return got;"), ["p"])

        with self.assertRaises(JsError) as e:
            s.js("garage", "return await KW.invoke('open_panel', {name: 'a b', path: '/x'});")
        self.assertEqual(str(e.exception), "Bad panel name")
        with self.assertRaises(JsError) as e:
            s.js("garage", "return await KW.invoke('open_panel', {name: 'ab', path: '/s//x'});")
        self.assertEqual(str(e.exception), "Bad panel address")

        # The same name reuses the window: it is navigated.
        s.js("garage", "return await KW.invoke('open_panel', {name: 'laps', path: '/s/other'});")
        s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "other")
        self.assertEqual(len(s.js("garage", "return await KW.invoke('panel_layout');")), 1)

        # Closing a panel destroys it.
        self.assertTrue(s.request_close("KestrelWing · laps"))
        wait_for(lambda: s.js("garage", "return (await KW.invoke('panel_layout')).length === 0;"),
                 30, what="the panel to close")

    def test_06_video_plays_and_seeks_through_video_url(self):
        s = self.s
        url = s.js("garage", "return KW.videoUrl('clip-1');")
        self.assertTrue(url.startswith("http://127.0.0.1:"), url)
        played = s.js("garage", play_video_js("clip-1") + """
          const playing = v.currentTime;
          v.currentTime = 3.0;
          await new Promise(ok => v.onseeked = ok);
          return {playing, seeked: v.currentTime, duration: v.duration};
        """, timeout=60)
        self.assertGreater(played["playing"], 0.3)
        self.assertAlmostEqual(played["seeked"], 3.0, delta=0.5)
        self.assertAlmostEqual(played["duration"], 5.0, delta=0.5)

        # Without the run's token the loopback server gives nothing.
        base = url[: url.rindex("/") + 1]
        wrong = base.replace(base.split("/")[3], "0" * len(base.split("/")[3]))
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", wrong + "clip-1"],
                           capture_output=True, text=True)
        self.assertEqual(r.stdout, "404")
        # The kwvideo scheme answers a page's fetch with the range asked for.
        ranged = s.js("garage", """
          const r = await fetch('kwvideo://localhost/clip-1', {headers: {Range: 'bytes=0-99'}});
          return {status: r.status, size: (await r.arrayBuffer()).byteLength,
                  range: r.headers.get('content-range')};""")
        self.assertEqual(ranged["status"], 206)
        self.assertEqual(ranged["size"], 100)
        self.assertEqual(ranged["range"], "bytes 0-99/%d" % os.path.getsize(self.video))

    def test_07_pages_of_other_origins_are_refused(self):
        s = self.s
        # A frame of another origin gets no page API.
        s.js("garage", "const f = document.createElement('iframe'); f.src = %s; "
                       "document.body.appendChild(f); return null;" % json.dumps(s.foreign.origin + "/frame"))
        frame = s.store.wait_report(lambda r: r.get("kind") == "frame")
        self.assertEqual(frame["api"], "undefined")
        self.assertEqual(frame["webkit"], "undefined")

        # A page of another origin loaded into "main" sees the API, but its calls are refused.
        s.js("garage", "setTimeout(() => location.href = %s, 10); return null;"
             % json.dumps(s.foreign.origin + "/foreign"))
        s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "foreign")
        for code, key in (("await KW.invoke('desktop_info')", "desktop_info"),
                          ("await KW.listen('kept-changed', () => {})", "event:listen"),
                          ("await KW.emit('x', 1)", "event:emit")):
            with self.assertRaises(JsError) as e:
                s.js("foreign", "return " + code + ";")
            self.assertEqual(str(e.exception), "Command %s not allowed by ACL" % key)
        self.assertIsNone(s.js("foreign", "return KW.videoUrl('clip-1');"))
        loads = len(s.loads("garage"))
        s.js("foreign", "setTimeout(() => location.href = %s, 10); return null;"
             % json.dumps(s.origin + "/garage"))
        wait_for(lambda: len(s.loads("garage")) > loads, 60, what="garage again")

    def test_07b_a_dropped_file_leaves_the_page_in_place(self):
        s = self.s
        dropped = os.path.join(s.root, "dropped.txt")
        with open(dropped, "w") as f:
            f.write("the text of a dropped file\n")
        loads = len(s.loads("garage"))
        main = s.visible_windows("KestrelWing")[0]
        mx, my, mw, mh = client_geometry(s, main)
        # The source stands beside the main window, on the screen's free strip.
        sx, sy = (mx + mw + 5, 20) if mx + mw + 150 <= 1600 else (20, my + mh + 5)
        source = subprocess.Popen([GI_PYTHON, DRAG_SOURCE, dropped, str(sx), str(sy)],
                                  env=s.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.end_drag_source, source)
        said = Lines(source.stdout)
        said.expect("ready", 30)
        wait_for(lambda: [w for w in s.visible_windows("kw-drag-source")
                          if client_geometry(s, w)[:2] == (sx, sy)], 30, what="the source")
        s.x("xdotool", "mousemove", "--sync", str(sx + 40), str(sy + 30))
        s.x("xdotool", "mousedown", "1")
        for step in range(1, 11):  # past the drag threshold, then across to the page
            s.x("xdotool", "mousemove", "--sync", str(sx + 40 - step * 3), str(sy + 30 + step * 3))
        self.assertEqual(said.expect(None, 30), "begin", "the drag started")
        tx, ty = mx + mw // 2, my + mh // 2
        for step in range(1, 11):
            s.x("xdotool", "mousemove", "--sync", str(sx + (tx - sx) * step // 10),
                str(sy + (ty - sy) * step // 10))
        said.expect("over", 30)
        s.x("xdotool", "mouseup", "1")
        outcome = said.expect(lambda l: l == "end" or l.startswith("failed"), 30)
        self.assertIn(outcome, ("end", "failed no-target"))
        # What the page does with a drop it has taken, it has begun by its next frames.
        href = s.js("garage", "await new Promise(ok => requestAnimationFrame(() => "
                              "requestAnimationFrame(ok))); return location.href;")
        self.assertEqual(href, s.origin + "/garage")
        self.assertEqual(len(s.loads("garage")), loads, "nothing was loaded in its place")

    def end_drag_source(self, source):
        # Gone for good before the next test looks at the windows: a window destroyed while
        # xdotool walks the window tree makes its search come back empty.
        source.kill()
        source.wait(10)
        source.stdout.close()
        wait_for(lambda: not self.s.visible_windows("kw-drag-source"), 30, what="the source gone")

    def test_08_close_hides_and_a_second_start_shows_main(self):
        s = self.s
        self.assertTrue(s.visible_windows("KestrelWing"))
        self.assertTrue(s.request_close("KestrelWing"))
        wait_for(lambda: not s.visible_windows("KestrelWing"), 30, what="main to hide")
        self.assertIsNone(s.app.poll(), "closing main does not end the program")
        loads = len(s.loads("garage"))

        started = time.monotonic()
        second = s.start_app("--hidden", wait=True)
        self.assertEqual(second.wait(60), 0)
        self.assertLess(time.monotonic() - started, 30)
        wait_for(lambda: s.visible_windows("KestrelWing"), 30, what="main to show again")
        self.assertIsNone(s.app.poll())
        # The page stayed loaded while hidden: the same page answers, nothing was loaded again.
        self.assertEqual(s.js("garage", "return document.title;", timeout=60), "garage")
        self.assertEqual(len(s.loads("garage")), loads)


class Lines:
    """The lines a child prints, read on a thread of their own so that a test can wait for one
    to a deadline."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for line in stream:
            self.lines.put(line.strip())
        self.lines.put(None)  # the end of the output

    def expect(self, match, timeout):
        """The next line that `match` (a text, a test, or None for any) accepts; lines before it
        are passed over."""
        end = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no line %r in %d s" % (match, timeout)) from None
            if line is None:
                raise AssertionError("the output ended before a line %r" % (match,))
            if match is None or (line == match if isinstance(match, str) else match(line)):
                return line


def relay_event(s, call_id, make_text):
    """The garage page's own relay event, its text made by `make_text` (JavaScript setting
    `text`): the reply the relay hands back for `call_id`."""
    return s.js("garage", make_text + """
      const got = new Promise((ok) => window.addEventListener('kestrelwing:reply', (e) => {
        if (JSON.parse(e.detail).id === %s) ok(JSON.parse(e.detail));
      }));
      window.dispatchEvent(new CustomEvent('kestrelwing:call', { detail: text }));
      return await got;""" % json.dumps(call_id), timeout=20)


def client_geometry(s, wid):
    """(x, y, width, height) of a window's client area, as the X server has it."""
    geo = dict(line.strip().split(": ", 1) for line in
               s.x("xdotool", "getwindowgeometry", wid).stdout.splitlines()[1:])
    x, y = (int(v) for v in geo["Position"].split()[0].split(","))
    w, h = (int(v) for v in geo["Geometry"].split("x"))
    return x, y, w, h


def maximized(s, wid):
    state = s.x("xprop", "-id", wid, "_NET_WM_STATE", check=False).stdout
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def quit_from_tray(s, app):
    """The tray menu's "Quit", through the item's menu on the session bus."""
    call = ["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierItem-%d-1" % app.pid,
            "--object-path", "/MenuBar", "--method"]
    layout = s.x(*call, "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []").stdout
    quit_id = re.search(r"\((\d+), \{[^}]*'x-kestrelwing-id': <'quit'>", layout).group(1)
    # The program may end before its answer to the click is sent: the exit code tells.
    s.x(*call, "com.canonical.dbusmenu.Event", "--", quit_id, "clicked", "<0>", "0", check=False)
    return app.wait(20)


@unittest.skipUnless(os.environ.get("KW_E2E_APP"), "KW_E2E_APP names the program under test")
class MaximizedWindowEndToEnd(unittest.TestCase):
    """Under a window manager: a window saved maximized comes back maximized after a restart,
    and un-maximizing it gives back the place and size it had before."""

    def setUp(self):
        s = self.s = Session("maximized")
        self.addCleanup(s.close)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=s.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.wm.wait, 5)
        self.addCleanup(self.wm.terminate)
        wait_for(lambda: "window id" in s.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                            check=False).stdout, 60, what="the window manager")

    def start_and_find_main(self):
        s = self.s
        loads = len(s.loads("garage"))
        app = s.start_app()
        wait_for(lambda: len(s.loads("garage")) > loads, 90, what="the garage page")
        return app, wait_for(lambda: s.visible_windows("KestrelWing"), 30, what="main")[0]

    def test_earlier_geometry_survives_a_restart(self):
        s = self.s
        app, main = self.start_and_find_main()
        s.x("wmctrl", "-i", "-r", main, "-e", "0,150,110,1000,700")
        before = wait_for(lambda: (lambda g: g if g[2:] == (1000, 700) else None)(
            client_geometry(s, main)), 30, what="the new size")
        # The page is laid out at a size once the program has taken in the change.
        s.wait_page_state("garage", "return innerWidth === 1000 && innerHeight === 700;")
        s.x("wmctrl", "-i", "-r", main, "-b", "add,maximized_vert,maximized_horz")
        wait_for(lambda: maximized(s, main), 30, what="main to maximize")
        wait_for(lambda: client_geometry(s, main)[2] > 1000, 30, what="the maximized size")
        s.wait_page_state("garage", "return innerWidth > 1000;")
        self.assertEqual(quit_from_tray(s, app), 0)

        with open(os.path.join(s.config_dir, ".window-state.json")) as f:
            saved = json.load(f)["main"]
        self.assertTrue(saved["maximized"])
        self.assertEqual((saved["width"], saved["height"]), (1000, 700))
        # The outer position: the client's less the frame's decorations.
        self.assertLessEqual(abs(saved["x"] - before[0]), 40, saved)
        self.assertLessEqual(abs(saved["y"] - before[1]), 40, saved)

        app, main = self.start_and_find_main()
        wait_for(lambda: maximized(s, main), 30, what="main to come back maximized")
        self.assertGreater(client_geometry(s, main)[2], 1000)
        s.x("wmctrl", "-i", "-r", main, "-b", "remove,maximized_vert,maximized_horz")
        after = wait_for(lambda: (lambda g: g if g[2:] == (1000, 700) else None)(
            client_geometry(s, main)), 30, what="the earlier size")
        self.assertEqual(after, before)
        self.assertEqual(quit_from_tray(s, app), 0)


if __name__ == "__main__":
    unittest.main()
