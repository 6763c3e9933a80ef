"""The driver of upload_ratios.sh: one run of each upload, then the ratio of their rates."""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "harness"))
build, size_mib = sys.argv[1], int(sys.argv[2])
os.environ["KW_BUILD_DIR"] = build
os.environ.setdefault("KW_HARNESS", os.path.join(build, "kw-harness"))

from kwharness import Harness  # noqa: E402
from kwservice import Service  # noqa: E402
from uploads import keep  # noqa: E402

MiB = 1024 * 1024
size = size_mib * MiB
work = tempfile.mkdtemp(prefix="kw-upload-bench-")
# The stand-in keeps what it receives in memory when it can, so that its own disk writes (the
# same for both uploads) do not decide the figures.
shm = "/dev/shm" if shutil.disk_usage("/dev/shm").free > 3 * size_mib * MiB else None
service_dir = tempfile.mkdtemp(prefix="kw-upload-bench-service-", dir=shm or work)
try:
    svc = Service(state_dir=service_dir)
    card = os.path.join(work, "card-up")
    os.makedirs(card)
    source = os.path.join(card, "up.mp4")
    with open(source, "wb") as f:
        for _ in range(size_mib):
            f.write(os.urandom(MiB))

    # The reference: one PUT of the whole file.
    svc.register("ref", "tok-ref", size)
    os.sync()  # each upload starts with no writes of the other one still pending
    started = time.monotonic()
    subprocess.run(["curl", "-sS", "-o", "/dev/null", "-H", "Expect:", "-H", "X-Upload-Token: tok-ref",
                    "-H", "Content-Type: application/octet-stream", "-T", source,
                    svc.origin + "/api/video-upload/ref/chunk?offset=0"], check=True)
    curl_secs = time.monotonic() - started
    assert svc.video("ref")["received"] == size

    # The program: the video is kept while paused; upload-now starts the clock.
    h = Harness(origin=svc.origin, root=os.path.join(work, "app"))
    h.ok(h.invoke("kept_prefs", {"paused": True}))
    svc.register("up", "tok-up", size)
    h.sim("pick", path=card)
    fid = h.ok(h.invoke("pick_and_scan"))["files"][0]["id"]
    h.ok(h.invoke("keep_video", {"id": fid, "vid": "up", "sid": "sid-up", "token": "tok-up"}, timeout=600))
    h.wait_line(lambda l: l.get("event") == "kept-changed" and l["payload"]["status"]["note"] == "Paused",
                timeout=60)
    os.sync()
    started = time.monotonic()
    h.ok(h.invoke("kept_upload_now"))
    h.wait_notification("Video uploaded", timeout=900)
    worker_secs = time.monotonic() - started
    h.close()
    chunks = len(svc.log("up", "chunk"))
    v = svc.video("up")
    same = v["complete"] and filecmp.cmp(source, v["data"], shallow=False)
    svc.close()

    curl_rate = size / MiB / curl_secs
    worker_rate = size / MiB / worker_secs
    print("upload of %d MiB over loopback to kw-service" % size_mib)
    print("  curl -T (one request):        %8.3f s  %8.1f MiB/s" % (curl_secs, curl_rate))
    print("  upload worker (%3d chunks):   %8.3f s  %8.1f MiB/s  bytes identical: %s"
          % (chunks, worker_secs, worker_rate, same))
    print("  throughput ratio worker/curl: %.3f" % (worker_rate / curl_rate))
    sys.exit(0 if same else 1)
finally:
    shutil.rmtree(service_dir, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
