"""Shell measurements, one run: the real shell (kestrelwing-e2e) under Xvfb against the loopback
stand-in of the end-to-end suite.

    KW_E2E_APP=build/kestrelwing-e2e KW_E2E_CLOSE=build/tests/e2e/kw-e2e-close-window \
      dbus-run-session -- python3 bench/shell_bench.py

Prints: process start to the loader page painted; a desktop_info round trip through the bridge;
a 32 MiB read_chunk into an ArrayBuffer (target >= 200 MB/s); a 4 MiB video range through
videoUrl.
"""

import os
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import shell_session  # noqa: E402

CHUNK = 32 * 1024 * 1024
RANGE = 4 * 1024 * 1024
LOADER_BACKGROUND = (0x0F, 0x12, 0x16)


def pixel(session, x, y):
    out = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8",
                          "txt:-"],
                         env=session.env, capture_output=True, text=True).stdout
    # "0,0: (15,18,22)  #0F1216  srgb(15,18,22)"
    for token in out.split():
        if token.startswith("#") and len(token) >= 7:
            return tuple(int(token[i:i + 2], 16) for i in (1, 3, 5))
    return None


def main():
    s = shell_session.Session("bench")
    try:
        card = os.path.join(s.root, "card")
        os.makedirs(card)
        data = os.path.join(card, "session.xrk")
        with open(data, "wb") as f:
            f.write(os.urandom(CHUNK))
        big = os.path.join(s.root, "big.mp4")
        with open(big, "wb") as f:
            f.write(os.urandom(4 * RANGE))
        s.keep_video("big-1", "big-1.mp4", big)

        # 1. Start to the loader page painted (the service holds its probe, so the page stays).
        s.store.mode, s.store.hold_seconds = "hold", 30.0
        t0 = time.monotonic()
        s.start_app()
        while pixel(s, 720, 200) != LOADER_BACKGROUND:
            if time.monotonic() - t0 > 30:
                raise SystemExit("the loader page never painted")
        painted = time.monotonic() - t0
        while not s.store.connections:
            time.sleep(0.005)
        probed = s.store.connections[0][0] - t0
        print("start to loader page painted: %.0f ms (its first probe at %.0f ms)"
              % (painted * 1000, probed * 1000))

        # Let the held probe fail, then "Try again" hands over at once.
        s.store.mode = "http"
        time.sleep(1.0)
        x, y, w, h = shell_session.box_of(s.screenshot("bench-offline"), "#4F9DFF")
        s.x("xdotool", "mousemove", str(x + w // 2), str(y + h - 8), "click", "1")
        s.store.wait_report(lambda r: r.get("kind") == "loaded" and r["page"] == "garage", 60)

        # 2. desktop_info round trips, measured inside the page.
        rt = s.js("garage", """
          const times = [];
          for (let i = 0; i < 300; ++i) {
            const t = performance.now();
            await KW.invoke('desktop_info');
            times.push(performance.now() - t);
          }
          return times.slice(50);""", timeout=120)
        print("desktop_info round trip: median %.3f ms, mean %.3f ms (%d calls)"
              % (statistics.median(rt), statistics.mean(rt), len(rt)))

        # 3. A 32 MiB read_chunk into an ArrayBuffer.
        s.js("garage", "window.picking = KW.invoke('pick_and_scan'); return null;")
        s.pick_folder(card)
        scan = s.js("garage", "return await window.picking;", timeout=60)
        fid = [f["id"] for f in scan["files"] if f["name"] == "session.xrk"][0]
        ms = s.js("garage", """
          const times = [];
          for (let i = 0; i < 6; ++i) {
            const t = performance.now();
            const buf = await KW.invoke('read_chunk', {id: %d, offset: 0, len: %d});
            if (buf.byteLength !== %d) throw 'short read';
            times.push(performance.now() - t);
          }
          return times.slice(1);""" % (fid, CHUNK, CHUNK), timeout=120)
        best, median = min(ms), statistics.median(ms)
        print("32 MiB read_chunk into an ArrayBuffer: median %.1f ms = %.0f MB/s (best %.1f ms ="
              " %.0f MB/s; target >= 200 MB/s)"
              % (median, CHUNK / 1e6 / (median / 1000), best, CHUNK / 1e6 / (best / 1000)))

        # 4. A 4 MiB range of a kept video through videoUrl's loopback server.
        url = s.js("garage", "return KW.videoUrl('big-1');")
        times = []
        for i in range(12):
            start = (i % 4) * RANGE
            req = urllib.request.Request(url, headers={"Range": "bytes=%d-" % start})
            t = time.monotonic()
            with urllib.request.urlopen(req) as r:
                body = r.read()
            times.append(time.monotonic() - t)
            assert r.status == 206 and len(body) == RANGE, (r.status, len(body))
        med = statistics.median(times[2:])
        print("4 MiB video range through videoUrl: median %.1f ms = %.0f MB/s"
              % (med * 1000, RANGE / 1e6 / med))
    finally:
        s.close()


if __name__ == "__main__":
    main()
