"""Peak memory of the program while the service answers an upload with a large error body.

A loopback server answers every request with 503 and a body of SIZE_MB megabytes, sent in 1 MiB
writes; the program (kw-harness) keeps one video, its upload worker asks for the upload state,
and the script waits for the note that the 503 shows. It prints how long the note took and the
program's peak resident memory (VmHWM) against that of a start that kept the same video with
the service away (no reply at all), and their ratio.

    python3 bench/error_body_rss.py [BUILD_DIR] [SIZE_MB]     (default: build, 300)
"""

import http.server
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
from uploads import keep, wait_status  # noqa: E402

BLOCK = b"x" * (1024 * 1024)


class ErrorBody(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        total = size_mb * 1000 * 1000
        self.send_response(503)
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

    do_PUT = do_POST = do_GET

    def log_message(self, *args):
        pass


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run(origin, note_prefix):
    with Harness(origin=origin, fake_clock=True) as h:
        keep(h, None, h.root, "vid-rss", 1000, register=False)
        start = time.monotonic()
        wait_status(h, lambda s: s["note"].startswith(note_prefix), timeout=600)
        took = time.monotonic() - start
        return took, peak_kib(h.proc.pid)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ErrorBody)
threading.Thread(target=server.serve_forever, daemon=True).start()
took, peak = run("http://127.0.0.1:%d" % server.server_address[1], "The server said 503")
server.shutdown()
server.server_close()
# The same start with nothing listening: what the program holds without any reply body.
_, base = run("http://127.0.0.1:1", "No connection")
print("503 with a %d MB body: note after %.2f s, peak RSS %.1f MiB" % (size_mb, took, peak / 1024))
print("no reply at all:            peak RSS %.1f MiB" % (base / 1024))
print("ratio: %.2f" % (peak / base if base else float("nan")))
