"""Peak memory of the program while the update service answers with a redirection that names no
Location (so it is not followed) and a large body.

A loopback server answers the manifest's address, or the package's (the manifest then names a
newer version), with "302 Found", no Location and a body of SIZE_MB megabytes sent in 1 MiB
writes. The program (kw-harness) runs `check_update`; the script prints how long the reply took
and the program's peak resident memory (VmHWM), against the same check answered "404 Not Found"
with the same body, and their ratio.

    python3 bench/redirect_body_rss.py [BUILD_DIR] [SIZE_MB]     (default: build, 300)
"""

import http.server
import json
import os
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "harness"))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
size_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 300
os.environ["KW_BUILD_DIR"] = build
os.environ.setdefault("KW_HARNESS", os.path.join(build, "kw-harness"))

from kwharness import Harness  # noqa: E402

MANIFEST = "/desktop/latest.json"
PACKAGE = "/pkg/KestrelWing-setup.exe"
BLOCK = b"x" * (1024 * 1024)
plan = {"where": MANIFEST, "status": 302}


class Service(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path != plan["where"]:
            doc = {"version": "9.0.0", "url": origin + PACKAGE, "signature": "c2ln"}
            body = json.dumps(doc).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        total = size_mb * 1000 * 1000
        self.send_response(plan["status"])
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(total))
        self.end_headers()
        sent = 0
        try:
            while sent < total:
                n = min(len(BLOCK), total - sent)
                self.wfile.write(BLOCK[:n])
                sent += n
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run(where, status):
    plan["where"], plan["status"] = where, status
    with Harness(origin=origin, fake_clock=True) as h:
        start = time.monotonic()
        reply = h.invoke("check_update", timeout=900)
        took = time.monotonic() - start
        return took, peak_kib(h.proc.pid), reply.get("err")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
origin = "http://127.0.0.1:%d" % server.server_address[1]
threading.Thread(target=server.serve_forever, daemon=True).start()
for name, where in (("manifest", MANIFEST), ("package", PACKAGE)):
    took, peak, error = run(where, 302)
    _, base, _ = run(where, 404)
    print("%s address, 302 without Location and a %d MB body: %r after %.2f s, peak RSS %.1f MiB"
          % (name, size_mb, error, took, peak / 1024))
    print("%s address, 404 with the same body:                 peak RSS %.1f MiB, ratio %.2f"
          % (name, base / 1024, peak / base if base else float("nan")))
server.shutdown()
server.server_close()
