"""What the peak-memory benchmarks share: the harness's paths, a reply with a large body sent in
1 MiB writes, and a process's peak resident memory."""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "harness"))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
size_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 300
os.environ["KW_BUILD_DIR"] = build
os.environ.setdefault("KW_HARNESS", os.path.join(build, "kw-harness"))

BLOCK = b"x" * (1024 * 1024)


def send_large_body(handler, status):
    """Answers `status` with a body of size_mb megabytes; a client that hangs up ends it."""
    total = size_mb * 1000 * 1000
    handler.send_response(status)
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Content-Length", str(total))
    handler.end_headers()
    sent = 0
    try:
        while sent < total:
            n = min(len(BLOCK), total - sent)
            handler.wfile.write(BLOCK[:n])
            sent += n
    except (BrokenPipeError, ConnectionResetError):
        pass


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0
