"""A small client of kw-harness: starts it, sends requests, waits for replies and lines.

    with Harness(app_args=["--hidden"]) as h:
        info = h.ok(h.invoke("desktop_info"))
        h.sim("tray", item="watch")
        h.wait_event("kept-changed")
        h.quit()                      # the tray's Quit; waits for {"exit":0}

Each Harness gets a fresh temporary folder holding its configuration base folder ("config") and
its Documents folder ("Documents"), removed on close unless keep_dirs is set. Every line the
program writes by itself is kept in `lines`, in order; the wait_* helpers look at lines after
a cursor that starts at 0 and moves past each line they return, so a wait never returns the
same line twice.
"""

import base64
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

DEFAULT_TIMEOUT = 20.0


def harness_path():
    path = os.environ.get("KW_HARNESS")
    if path:
        return path
    build = os.environ.get("KW_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    return os.path.join(build, "kw-harness")


class HarnessError(AssertionError):
    pass


class Harness:
    def __init__(self, app_args=(), config_dir=True, documents_dir=True, origin=None, pubkey=None,
                 device=None, fake_clock=False, root=None, keep_dirs=False, start=True,
                 protection_fails=False, protection_blocks=False):
        """config_dir / documents_dir: True makes one in the temporary folder, False gives the
        program none, a string names the folder to use. `root` reuses a temporary folder of an
        earlier run (its configuration and Documents folders), for a second start."""
        self.own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="kw-harness-")
        self.keep_dirs = keep_dirs or not self.own_root
        self.config_dir = self._folder(config_dir, "config")
        self.documents_dir = self._folder(documents_dir, "Documents")
        self.options = []
        if self.config_dir:
            self.options += ["--config-dir", self.config_dir]
        if self.documents_dir:
            self.options += ["--documents-dir", self.documents_dir]
        if origin:
            self.options += ["--origin", origin]
        if pubkey:
            self.options += ["--pubkey", pubkey]
        if device is not None:
            self.options += ["--device", device]
        if fake_clock:
            self.options.append("--fake-clock")
        if protection_fails:
            self.options.append("--protection-fails")
        if protection_blocks:
            self.options.append("--protection-blocks")
        self.app_args = list(app_args)
        self.lines = []          # unsolicited lines, in order
        self.cursor = 0
        self.exit_code = None    # from the {"exit":N} line
        self._replies = {}
        self._cond = threading.Condition()
        self._next_id = 1
        self.proc = None
        if start:
            self.start()

    def _folder(self, spec, name):
        if spec is False or spec is None:
            return None
        if spec is True:
            path = os.path.join(self.root, name)
            os.makedirs(path, exist_ok=True)
            return path
        return spec

    # ---- process --------------------------------------------------------------------------------

    def start(self):
        self.stderr_path = os.path.join(self.root, "stderr-%d.txt" % time.monotonic_ns())
        self._stderr = open(self.stderr_path, "wb")
        cmd = [harness_path()] + self.options + ["--"] + self.app_args
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                msg = json.loads(raw)
            except ValueError:
                msg = {"unparsed": raw.decode("utf-8", "replace")}
            with self._cond:
                if isinstance(msg, dict) and "id" in msg and ("ok" in msg or "err" in msg or "bytes_b64" in msg):
                    self._replies.setdefault(json.dumps(msg["id"], sort_keys=True), []).append(msg)
                else:
                    if isinstance(msg, dict) and "exit" in msg:
                        self.exit_code = msg["exit"]
                    self.lines.append(msg)
                self._cond.notify_all()
        with self._cond:
            self._eof = True
            self._cond.notify_all()

    def stderr_text(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close_stdin(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()

    def wait_process(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the process to end; its exit code."""
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc:
            self._reader.join(timeout=5)
            for f in (self.proc.stdin, self.proc.stdout):
                try:
                    f.close()
                except (OSError, ValueError):
                    pass
            self._stderr.close()
        if not self.keep_dirs:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- requests -------------------------------------------------------------------------------

    def send(self, request):
        """Sends one request (a dict, or a raw text line); gives its id."""
        if isinstance(request, dict):
            if "id" not in request:
                request = dict(request, id=self._take_id())
            line = json.dumps(request)
            rid = request["id"]
        else:
            line, rid = request, None
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        return rid

    def _take_id(self):
        with self._cond:
            rid = self._next_id
            self._next_id += 1
            return rid

    def reply(self, rid, timeout=DEFAULT_TIMEOUT):
        """Waits for the reply with id `rid`."""
        key = json.dumps(rid, sort_keys=True)
        deadline = time.monotonic() + timeout
        with self._cond:
            while not self._replies.get(key):
                left = deadline - time.monotonic()
                if left <= 0 or getattr(self, "_eof", False):
                    raise HarnessError("no reply to id %r within %.1f s; lines: %r; stderr: %s"
                                       % (rid, timeout, self.lines[-10:], self.stderr_text()))
                self._cond.wait(left)
            return self._replies[key].pop(0)

    def request(self, request, timeout=DEFAULT_TIMEOUT):
        return self.reply(self.send(request), timeout)

    def invoke(self, command, args=None, window=None, url=None, raw=None, timeout=DEFAULT_TIMEOUT):
        """A page call; `raw` (bytes) sends a raw payload. Gives the whole reply."""
        req = {"invoke": command}
        if raw is not None:
            req["args"] = {"$bytes_b64": base64.b64encode(raw).decode()}
        elif args is not None:
            req["args"] = args
        if window is not None:
            req["window"] = window
        if url is not None:
            req["url"] = url
        return self.request(req, timeout)

    def sim(self, name, timeout=DEFAULT_TIMEOUT, **fields):
        return self.request(dict(fields, sim=name), timeout)

    @staticmethod
    def ok(reply):
        """The value of an ok reply (raw bytes for a bytes reply); fails on an error reply."""
        if "err" in reply:
            raise HarnessError("error reply: %r" % reply["err"])
        if "bytes_b64" in reply:
            return base64.b64decode(reply["bytes_b64"])
        return reply["ok"]

    @staticmethod
    def err(reply):
        if "err" not in reply:
            raise HarnessError("expected an error reply, got %r" % reply)
        return reply["err"]

    def state(self):
        return self.ok(self.sim("state"))

    def window(self, label="main"):
        for w in self.state()["windows"]:
            if w["label"] == label:
                return w
        return None

    def advance(self, secs):
        return self.ok(self.sim("advance", secs=secs))

    def wait_sleepers(self, at_least, timeout=DEFAULT_TIMEOUT):
        """Waits until `at_least` threads sleep on the fake clock for a time still to come: after
        a move of time, each thread it woke has done its work and sleeps again."""
        deadline = time.monotonic() + timeout
        while True:
            n = self.ok(self.sim("sleepers"))
            if n >= at_least:
                return n
            if time.monotonic() > deadline:
                raise HarnessError("%d threads sleep on the fake clock, not %d" % (n, at_least))
            time.sleep(0.005)

    def advance_and_settle(self, secs, timeout=DEFAULT_TIMEOUT):
        """Moves the fake clock on and waits until every thread that slept on it before sleeps
        again: what the move set off in them is done."""
        before = self.ok(self.sim("sleepers"))
        self.advance(secs)
        return self.wait_sleepers(before, timeout)

    def quit(self, timeout=DEFAULT_TIMEOUT):
        """The tray's Quit; waits for the exit line and the process's end. Gives the exit code."""
        self.ok(self.sim("quit"))
        code = self.wait_exit(timeout)
        self.wait_process(timeout)
        return code

    # ---- lines ----------------------------------------------------------------------------------

    def wait_line(self, match, timeout=DEFAULT_TIMEOUT):
        """The first line after the cursor for which match(line) holds; moves the cursor past it."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(self.cursor, len(self.lines)):
                    if match(self.lines[i]):
                        self.cursor = i + 1
                        return self.lines[i]
                left = deadline - time.monotonic()
                if left <= 0 or getattr(self, "_eof", False):
                    raise HarnessError("no matching line within %.1f s; lines: %r; stderr: %s"
                                       % (timeout, self.lines[self.cursor:][-20:], self.stderr_text()))
                self._cond.wait(left)

    def wait_event(self, name, to=None, timeout=DEFAULT_TIMEOUT):
        return self.wait_line(lambda l: l.get("event") == name and (to is None or l.get("to") == to),
                              timeout)

    def wait_notification(self, title=None, timeout=DEFAULT_TIMEOUT):
        return self.wait_line(lambda l: "notification" in l and
                              (title is None or l["notification"]["title"] == title), timeout)["notification"]

    def wait_tray_text(self, item, timeout=DEFAULT_TIMEOUT):
        return self.wait_line(lambda l: "tray" in l and l["tray"]["item"] == item, timeout)["tray"]["text"]

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        return self.wait_line(lambda l: "exit" in l, timeout)["exit"]

    def seen(self, match):
        """Every line so far (from the start) for which match(line) holds."""
        with self._cond:
            return [l for l in self.lines if match(l)]

    def events(self, name):
        return self.seen(lambda l: l.get("event") == name)

    def window_ops(self, label="main"):
        return [l["window"]["op"] for l in self.seen(lambda l: "window" in l and l["window"]["label"] == label)]

    def settle(self):
        """Waits until every earlier request has been taken: a round trip of a cheap request."""
        self.state()

    # ---- files ----------------------------------------------------------------------------------

    def app_config_dir(self):
        """The program's configuration folder: the --config-dir folder itself."""
        return self.config_dir or None

    def config_file(self, name):
        return os.path.join(self.app_config_dir(), name)

    def read_config_json(self, name):
        with open(self.config_file(name), "rb") as f:
            return json.loads(f.read())

    def write_config_file(self, name, content):
        os.makedirs(self.app_config_dir(), exist_ok=True)
        with open(self.config_file(name), "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)
