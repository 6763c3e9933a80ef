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
import threading
import time

from large_body import peak_kib, send_large_body, size_mb
from kwharness import Harness  # noqa: E402

MANIFEST = "/desktop/latest.json"
PACKAGE = "/pkg/KestrelWing-setup.exe"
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
        send_large_body(self, plan["status"])

    def log_message(self, *args):
        pass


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
