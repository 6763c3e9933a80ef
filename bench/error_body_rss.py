"""Peak memory of the program while the service answers an upload with a large error body.

A loopback server answers every request with 503 and a body of SIZE_MB megabytes, sent in 1 MiB
writes; the program (kw-harness) keeps one video, its upload worker asks for the upload state,
and the script waits for the note that the 503 shows. It prints how long the note took and the
program's peak resident memory (VmHWM) against that of a start that kept the same video with
the service away (no reply at all), and their ratio.

    python3 bench/error_body_rss.py [BUILD_DIR] [SIZE_MB]     (default: build, 300)
"""

import http.server
import threading
import time

from large_body import peak_kib, send_large_body, size_mb
from kwharness import Harness  # noqa: E402
from uploads import keep, wait_status  # noqa: E402


class ErrorBody(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        send_large_body(self, 503)

    do_PUT = do_POST = do_GET

    def log_message(self, *args):
        pass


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
