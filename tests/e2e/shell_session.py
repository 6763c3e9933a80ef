"""A session of the real shell for the end-to-end suite and the shell benchmarks.

It starts a display (Xvfb, or weston's headless Wayland compositor), a loopback stand-in of the
service (its pages run the JavaScript the test sends them and post the outcome back) and
kestrelwing-e2e against it, each in fresh folders.
"""

import ctypes
import hashlib
import http.server
import itertools
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

APP = os.environ.get("KW_E2E_APP", "")
CLOSE_WINDOW = os.environ.get("KW_E2E_CLOSE", "")
OUT = os.environ.get("KW_E2E_OUT", os.path.join(os.path.dirname(__file__), "out"))
IDENTIFIER = "app.kestrelwing.desktop"

# A page of the stand-in: it asks for jobs (JavaScript bodies of async functions, given the page
# API as KW), runs them and posts each outcome back.
DRIVER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%(page)s</title></head>
<body style="background:#203040;color:#fff"><h1>%(page)s</h1>
<script>
const PAGE = %(page_json)s;
const INSTANCE = Math.random().toString(36).slice(2);
async function loop() {
  for (;;) {
    let job;
    try {
      const r = await fetch("/next?page=" + encodeURIComponent(PAGE) + "&instance=" + INSTANCE,
                            { cache: "no-store" });
      if (r.status !== 200) continue;
      job = await r.json();
    } catch (e) {
      await new Promise((ok) => setTimeout(ok, 200));
      continue;
    }
    let out;
    try {
      const fn = new Function("KW", "return (async () => {\\n" + job.code + "\\n})();");
      out = { id: job.id, ok: await fn(window.KestrelWing) };
    } catch (e) {
      out = { id: job.id, err: typeof e === "string" ? e : "thrown: " + String(e && e.message || e) };
    }
    try {
      await fetch("/result", { method: "POST", body: JSON.stringify(out) });
    } catch (e) {}
  }
}
fetch("/report", { method: "POST", body: JSON.stringify({ page: PAGE, kind: "loaded",
  instance: INSTANCE, href: location.href, api: typeof window.KestrelWing }) })
  .catch(() => {}).then(loop);
</script></body></html>
"""

# Loaded in an iframe from another origin: it says whether the page API reached it.
FRAME_PAGE = """<!doctype html><html><body><script>
fetch("/report", { method: "POST", body: JSON.stringify({ page: "frame", kind: "frame",
  api: typeof window.KestrelWing, webkit: typeof window.webkit }) });
</script></body></html>
"""


class JsError(Exception):
    pass


class Store:
    """What the stand-in's servers share: jobs per page, their outcomes, reports, probes."""

    def __init__(self):
        self.lock = threading.Condition()
        self.jobs = {}
        self.results = {}
        self.reports = []
        self.connections = []  # (time, mode) of every connection while the service is down
        self.cuts = []  # when each connection taken while the service is down was closed
        self.mode = "http"  # "http", or "hold"/"drop": accept and close without an answer
        self.hold_seconds = 0.0  # None: held until the mode changes or release_held()
        self.releases = 0
        self.healthz_status = 200
        self.requests = []  # (time, path) of every answered request
        self.current = {}  # page name -> the instance that loaded last; only it gets jobs
        self.cancelled = set()  # jobs whose caller gave up: never run later

    def set_mode(self, mode, hold_seconds=0.0):
        """Changes how connections are served; a held one ends once the mode is no longer
        "hold"."""
        with self.lock:
            self.mode, self.hold_seconds = mode, hold_seconds
            self.lock.notify_all()

    def release_held(self):
        """Closes every connection held now, unanswered, so that the probes behind them fail;
        returns once they are closed, with the time the last one was."""
        with self.lock:
            self.releases += 1
            self.lock.notify_all()
            self.lock.wait_for(lambda: len(self.cuts) >= len(self.connections), 30)
            return self.cuts[-1] if self.cuts else time.monotonic()

    def cancel(self, job_id):
        with self.lock:
            self.cancelled.add(job_id)
            self.results.pop(job_id, None)

    def queue_for(self, page):
        with self.lock:
            return self.jobs.setdefault(page, queue.Queue())

    def put_result(self, result):
        with self.lock:
            if result.get("id") in self.cancelled:
                return
            self.results[result.get("id")] = result
            self.lock.notify_all()

    def wait_result(self, job_id, timeout):
        end = time.monotonic() + timeout
        with self.lock:
            while job_id not in self.results:
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no outcome of job %s" % job_id)
                self.lock.wait(left)
            return self.results.pop(job_id)

    def take_job(self, page, instance, timeout):
        """The next job for the page, when `instance` is the page's latest load."""
        q = self.queue_for(page)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if self.current.get(page) != instance:
                    return None
            try:
                job = q.get(timeout=0.25)
            except queue.Empty:
                continue
            with self.lock:
                if job["id"] in self.cancelled:
                    continue
                if self.current.get(page) == instance:
                    return job
            q.put(job)
            return None
        return None

    def report(self, r):
        with self.lock:
            if r.get("kind") == "loaded":
                self.current[r["page"]] = r.get("instance")
            self.reports.append(r)
            self.lock.notify_all()

    def wait_report(self, match, timeout=60):
        end = time.monotonic() + timeout
        with self.lock:
            while True:
                for r in self.reports:
                    if match(r):
                        return r
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no such report; got %r" % self.reports)
                self.lock.wait(left)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", ctype="text/html; charset=utf-8", extra=()):
        self.send_response(status)
        self.send_header("content-type", ctype)
        self.send_header("content-length", str(len(body)))
        self.send_header("cache-control", "no-store")
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def driver(self, page):
        html = DRIVER_PAGE % {"page": page, "page_json": json.dumps(page)}
        self.send(200, html.encode())

    def do_GET(self):
        store = self.server.store
        url = urllib.parse.urlsplit(self.path)
        with store.lock:
            store.requests.append((time.monotonic(), url.path))
        if url.path == "/healthz":
            self.send(store.healthz_status, b"ok", "text/plain")
        elif url.path == "/garage":
            self.driver("garage")
        elif url.path.startswith("/s/"):
            self.driver(url.path[3:].split("/")[0] or "panel")
        elif url.path == "/foreign":
            self.driver("foreign")
        elif url.path == "/frame":
            self.send(200, FRAME_PAGE.encode())
        elif url.path == "/next":
            q = urllib.parse.parse_qs(url.query)
            job = store.take_job(q.get("page", [""])[0], q.get("instance", [""])[0], 10)
            if job is None:
                self.send(204)
                return
            self.send(200, json.dumps(job).encode(), "application/json")
        else:
            self.send(404, b"not here", "text/plain")

    do_HEAD = do_GET

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        body = json.loads(self.rfile.read(length) or b"null")
        path = urllib.parse.urlsplit(self.path).path
        if path == "/result":
            self.server.store.put_result(body)
        elif path == "/report":
            self.server.store.report(body)
        self.send(204, extra=[("access-control-allow-origin", "*")])


class StandIn(http.server.ThreadingHTTPServer):
    """The loopback stand-in of the service. While its mode is not "http" it takes connections
    and closes them unanswered, as an unreachable service looks to a page."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, store, port=0):
        super().__init__(("127.0.0.1", port), Handler)
        self.store = store
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def origin(self):
        return "http://127.0.0.1:%d" % self.server_address[1]

    def handle_error(self, request, client_address):
        # A page that navigates away drops its waiting request for a job: not a fault.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)

    def process_request(self, request, client_address):
        s = self.store
        with s.lock:
            mode, hold = s.mode, s.hold_seconds
            if mode != "http":
                s.connections.append((time.monotonic(), mode))
                s.lock.notify_all()
        if mode == "http":
            return super().process_request(request, client_address)

        def cut():
            # A held probe ends once its time is up, the mode changes (the service is back, as a
            # real outage would end) or the test releases it.
            with s.lock:
                release = s.releases
                end = None if hold is None else time.monotonic() + (hold if mode == "hold" else 0)

                def over():
                    return (s.mode != mode or s.releases != release or
                            (end is not None and time.monotonic() >= end))
                while not over():
                    s.lock.wait(0.05 if end is None else max(0.0, min(0.05, end - time.monotonic())))
            try:
                request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            request.close()
            with s.lock:
                s.cuts.append(time.monotonic())
                s.lock.notify_all()

        threading.Thread(target=cut, daemon=True).start()


def wait_for_path(path, process, what, timeout=10):
    end = time.monotonic() + timeout
    while not os.path.exists(path):
        if process.poll() is not None:
            raise RuntimeError("%s ended with code %s" % (what, process.returncode))
        if time.monotonic() > end:
            raise RuntimeError("%s did not start" % what)
        time.sleep(0.05)


class XvfbDisplay:
    """An X display of 1600 x 1000 on Xvfb."""

    kind = "x11"

    def __init__(self, env, log_path):
        # Xvfb picks a free display number itself and says which (-displayfd): suites that run
        # side by side never end up on one display.
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb ended with code %s" % self.process.wait(5))
        self.number = int(number)
        env["DISPLAY"] = ":%d" % self.number
        env.pop("WAYLAND_DISPLAY", None)

    def close(self):
        self.process.terminate()
        self.process.wait(5)


class WestonDisplay:
    """A Wayland session without an X display: weston's headless compositor, its socket in the
    session's own runtime folder. GTK is told to speak Wayland only."""

    kind = "wayland"
    SOCKET = "kw-wayland-0"

    def __init__(self, env, log_path):
        runtime = env["XDG_RUNTIME_DIR"]
        self.log = open(log_path, "w")
        # No idle time: the shell would otherwise lock the screen during a long run.
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + self.SOCKET,
             "--use-pixman", "--no-config", "--idle-time=0", "--width=1600", "--height=1000"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for_path(os.path.join(runtime, self.SOCKET), self.process, "weston")
        for name in ("DISPLAY", "XAUTHORITY"):
            env.pop(name, None)
        env.update({"WAYLAND_DISPLAY": self.SOCKET, "GDK_BACKEND": "wayland",
                    "XDG_SESSION_TYPE": "wayland"})

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)
        self.log.close()


def make_video(path):
    """A few seconds of test picture as H.264 in MP4, made with the system's GStreamer."""
    gst = ctypes.CDLL("libgstreamer-1.0.so.0")
    gst.gst_init(None, None)
    gst.gst_parse_launch.restype = ctypes.c_void_p
    gst.gst_parse_launch.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    gst.gst_element_set_state.argtypes = [ctypes.c_void_p, ctypes.c_int]
    gst.gst_element_get_bus.restype = ctypes.c_void_p
    gst.gst_element_get_bus.argtypes = [ctypes.c_void_p]
    gst.gst_bus_timed_pop_filtered.restype = ctypes.c_void_p
    gst.gst_bus_timed_pop_filtered.argtypes = [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_int]
    line = ("videotestsrc num-buffers=150 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
            "openh264enc ! h264parse ! mp4mux ! filesink location=%s" % path)
    pipe = gst.gst_parse_launch(line.encode(), None)
    if not pipe:
        raise RuntimeError("GStreamer cannot build: " + line)
    gst.gst_element_set_state(pipe, 4)  # playing
    bus = gst.gst_element_get_bus(pipe)
    gst.gst_bus_timed_pop_filtered(bus, 30 * 10**9, 1 | 2)  # end of stream or error
    gst.gst_element_set_state(pipe, 1)  # null
    if not os.path.exists(path) or os.path.getsize(path) < 1000:
        raise RuntimeError("no video was made")


class Session:
    """A display, the stand-in and the program's folders; the program itself by start_app()."""

    def __init__(self, name, display=XvfbDisplay):
        os.makedirs(OUT, exist_ok=True)
        self.name = name
        self.root = tempfile.mkdtemp(prefix="kw-e2e-")
        self.home = os.path.join(self.root, "home")
        self.env = dict(os.environ)
        for d in ("home", "config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "NO_AT_BRIDGE": "1",
        })
        self.display = display(self.env, os.path.join(OUT, name + "-display.log"))
        self.store = Store()
        self.service = StandIn(self.store)
        self.foreign = StandIn(self.store)
        self.app = None
        self.log = open(os.path.join(OUT, name + "-app.log"), "w")
        self.ids = itertools.count(1)

    @property
    def origin(self):
        return self.service.origin

    @property
    def config_dir(self):
        return os.path.join(self.root, "config", IDENTIFIER)

    @property
    def videos_dir(self):
        return os.path.join(self.home, "Documents", "KestrelWing", "Videos")

    def keep_video(self, vid, file_name, source):
        """Puts a kept video into the library the program loads at start."""
        os.makedirs(self.videos_dir, exist_ok=True)
        os.makedirs(self.config_dir, exist_ok=True)
        target = os.path.join(self.videos_dir, file_name)
        shutil.copyfile(source, target)
        size = os.path.getsize(target)
        now = int(time.time())
        record = {"vid": vid, "sid": "s-" + vid, "name": file_name, "size": size,
                  "file": file_name, "token": "", "sent": size, "done_at": now,
                  "added": now, "error": None}
        doc = {"items": [record], "prefs": {"auto": False, "keep_days": 30, "paused": True}}
        with open(os.path.join(self.config_dir, "kept-videos.json"), "w") as f:
            json.dump(doc, f)
        return target

    def start_app(self, *args, wait=False):
        cmd = [APP] + list(args)
        env = dict(self.env, KW_E2E_ORIGIN=self.origin)
        p = subprocess.Popen(cmd, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        if wait:
            return p
        self.app = p
        return p

    def js(self, page, code, timeout=30):
        job_id = next(self.ids)
        self.store.queue_for(page).put({"id": job_id, "code": code})
        try:
            r = self.store.wait_result(job_id, timeout)
        except TimeoutError:
            # Given up: a page that comes later must not run it in another test's time.
            self.store.cancel(job_id)
            raise
        if "err" in r:
            raise JsError(r["err"])
        return r.get("ok")

    def wait_page_state(self, page, code, timeout=60, what=None):
        """The first truthy outcome of `code` on `page`, asked again until `timeout` s have
        passed; a page that is not loaded yet, or that throws, is asked again."""
        end = time.monotonic() + timeout

        def ask():
            try:
                return self.js(page, code, timeout=max(1.0, min(30.0, end - time.monotonic())))
            except (JsError, TimeoutError):
                return None
        return poll_until(ask, timeout, 0.2, what or "%s: %s" % (page, code))

    def loads(self, page):
        with self.store.lock:
            return [r for r in self.store.reports if r.get("kind") == "loaded" and r["page"] == page]

    def x(self, *cmd, check=True):
        return subprocess.run(list(cmd), env=self.env, capture_output=True, text=True, check=check)

    def screenshot(self, name):
        path = os.path.join(OUT, "%s.png" % name)
        self.x("import", "-window", "root", path)
        return path

    def screenshot_when(self, name, shows, timeout=60, what=None):
        """A screenshot taken once the screen shows what `shows(path)` looks for; screenshots
        are taken again until it does or `timeout` s have passed."""
        def take():
            path = self.screenshot(name)
            return path if shows(path) else None
        return poll_until(take, timeout, 0.2, what or "the screen of " + name)

    def picture(self, window="root"):
        """The window's pixels as raw bytes, to compare one moment's picture with another's."""
        return subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"],
                              env=self.env, capture_output=True, check=True).stdout

    def settled_picture(self, window="root", differs_from=None, timeout=30):
        """The window's picture once it has stopped changing (two in a row alike) and, given
        `differs_from`, differs from that earlier one."""
        last = [None]

        def still():
            now = self.picture(window)
            settled = now == last[0] and now != differs_from
            last[0] = now
            return now if settled else None
        return poll_until(still, timeout, 0.1, "the picture to settle")

    def visible_windows(self, title):
        r = self.x("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title, check=False)
        return [w for w in r.stdout.split() if w]

    PICKER_TITLE = "Pick the logger card, USB drive or folder"

    def pick_folder(self, folder, shot=None):
        """Answers the open folder picker with `folder`, typed as a user would. While the picker
        stays open (keys typed before it was ready for them), the folder is typed again."""
        wid = poll_until(lambda: (self.visible_windows(self.PICKER_TITLE) or [None])[0], 60, 0.1,
                         "the folder picker")
        if shot:
            self.settle(wid)
            self.screenshot(shot)
        end = time.monotonic() + 120
        first = True
        while self.visible_windows(self.PICKER_TITLE):
            if time.monotonic() > end:
                raise TimeoutError("the folder picker stays open")
            self.x("xdotool", "windowfocus", "--sync", wid, check=False)
            before = self.picture_or_none(wid)
            # Home first: the chooser opens on "Recent", where a typed folder cannot be chosen.
            self.x("xdotool", "key", "alt+Home")
            self.settle(wid, before if first else None)
            first = False
            self.x("xdotool", "key", "ctrl+l")
            self.x("xdotool", "key", "ctrl+a")  # the text of an earlier round, if any
            self.x("xdotool", "type", "--delay", "5", folder)
            self.settle(wid)  # the completion has had its say
            self.x("xdotool", "key", "Delete")  # the completion's trailing "/"
            self.x("xdotool", "key", "Return")
            try:
                poll_until(lambda: not self.visible_windows(self.PICKER_TITLE), 20, 0.1,
                           "the picker to close")
            except AssertionError:
                continue

    def picture_or_none(self, window):
        try:
            return self.picture(window)
        except subprocess.CalledProcessError:  # the window is gone
            return None

    def settle(self, window, differs_from=None):
        """Waits until the window's picture has changed from `differs_from` and settled; a
        window that is gone or keeps changing is left as it is."""
        try:
            self.settled_picture(window, differs_from, timeout=15)
        except (AssertionError, subprocess.CalledProcessError):
            pass

    def request_close(self, title):
        return self.x(CLOSE_WINDOW, title, check=False).returncode == 0

    def close(self):
        for p in (self.app,):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        for server in (self.service, self.foreign):
            server.shutdown()
            server.server_close()
        self.display.close()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


def poll_until(done, timeout=60, step=0.1, what="condition"):
    """done()'s first truthy value, asked every `step` s; AssertionError once `timeout` s have
    passed without one. The only way the suite waits: for a condition, never for a time."""
    end = time.monotonic() + timeout
    while True:
        value = done()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def wait_for(done, timeout=30, step=0.1, what="condition"):
    return poll_until(done, timeout, step, what)


def play_video_js(vid):
    """Page code that plays the kept video `vid` from its videoUrl in a new, muted <video> `v`
    until it has played 0.3 s; the caller's code follows."""
    return """
          const v = document.createElement('video');
          v.muted = true;
          v.src = KW.videoUrl(%s);
          document.body.appendChild(v);
          await new Promise((ok, no) => { v.oncanplay = ok; v.onerror = () => no('media error ' + (v.error && v.error.code)); });
          await v.play();
          await new Promise(ok => { const t = setInterval(() => { if (v.currentTime > 0.3) { clearInterval(t); ok(); } }, 50); });
""" % json.dumps(vid)


def pixels_of(path, colour):
    """How many pixels of the picture have exactly this colour."""
    # All digits: by default a count past a million comes as "1.29424e+06".
    r = subprocess.run(["convert", path, "-precision", "16", "-fill", "black", "+opaque", colour,
                        "-fill", "white", "-opaque", colour, "-format", "%[fx:int(mean*w*h+0.5)]",
                        "info:"], capture_output=True, text=True, check=True)
    return int(r.stdout.strip())


def box_of(path, colour):
    """The bounding box (x, y, w, h) of the pixels of this colour."""
    r = subprocess.run(["convert", path, "-fill", "black", "+opaque", colour, "-fill", "white",
                        "-opaque", colour, "-trim", "-format", "%X %Y %w %h", "info:"],
                       capture_output=True, text=True, check=True)
    x, y, w, h = r.stdout.split()
    return int(x.lstrip("+")), int(y.lstrip("+")), int(w), int(h)


def sha256_of(path, length=None):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        h.update(f.read() if length is None else f.read(length))
    return h.hexdigest()
