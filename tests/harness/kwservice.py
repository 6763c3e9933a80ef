"""A client of kw-service, the loopback stand-in of the web service.

    with Service() as svc:
        svc.register("vid-1", "token", size)
        svc.fault(on="chunk", action="status", code=503)
        h = Harness(origin=svc.origin, fake_clock=True)
        ...
        assert svc.data("vid-1") == source_bytes

The service keeps its uploads in its own state folder, so a Service started again with the same
`state_dir` (or the same object after restart()) finds them again.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def service_path():
    build = os.environ.get("KW_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    return os.path.join(build, "kw-service")


class Service:
    def __init__(self, state_dir=None, static=(), port=0):
        self.own_state = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="kw-service-")
        self.static = list(static)
        self.proc = None
        self.start(port)

    def start(self, port=0):
        cmd = [service_path(), "--port", str(port), "--state-dir", self.state_dir]
        for s in self.static:
            cmd += ["--static", s]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("kw-service did not start")
        self.port = int(line)
        self.origin = "http://127.0.0.1:%d" % self.port

    def restart(self):
        """Stops the service and starts it again on the same port with the same state."""
        self.stop()
        self.start(self.port)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc:
            self.proc.stdout.close()
        self.proc = None

    def close(self):
        self.stop()
        if self.own_state:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- control --------------------------------------------------------------------------------

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                text = r.read()
        except urllib.error.HTTPError as e:
            if e.code == 404:
                return None
            raise
        return json.loads(text) if text else None

    def register(self, vid, token, size):
        self.call("POST", "/control/videos", {"vid": vid, "token": token, "size": size})

    def forget(self, vid):
        self.call("DELETE", "/control/videos/" + vid)

    def video(self, vid):
        """{"size","received","complete","data"} or None for an unknown video."""
        return self.call("GET", "/control/videos/" + vid)

    def data(self, vid):
        """The bytes the service holds of the video, up to what it has received."""
        v = self.video(vid)
        if v is None:
            return None
        with open(v["data"], "rb") as f:
            return f.read()[: v["received"]]

    def fault(self, **fault):
        self.call("POST", "/control/faults", fault)

    def faults(self, faults):
        self.call("POST", "/control/faults", {"faults": list(faults)})

    def clear_faults(self):
        self.call("DELETE", "/control/faults")

    def pending_faults(self):
        return self.call("GET", "/control/faults")["pending"]

    def throttle(self, bytes_per_sec):
        self.call("POST", "/control/throttle", {"bytes_per_sec": bytes_per_sec})

    def log(self, vid=None, exchange=None):
        entries = self.call("GET", "/control/log")
        return [e for e in entries
                if (vid is None or e.get("vid") == vid) and (exchange is None or e.get("exchange") == exchange)]

    def inflight(self, exchange):
        """How many exchanges of that kind ("status", "chunk", "complete") are under way."""
        return self.call("GET", "/control/inflight")["inflight"].get(exchange, 0)

    def wait_inflight(self, exchange, timeout=20.0):
        end = time.monotonic() + timeout
        while self.inflight(exchange) == 0:
            if time.monotonic() > end:
                raise AssertionError("no %s exchange under way" % exchange)
            time.sleep(0.005)

    def clear_log(self):
        self.call("DELETE", "/control/log")
