#!/usr/bin/env bash
# The kept library's speed against reference tools, each ratio from this one run:
#   keeping a 1 GiB video (page cache warm, progress events on the real clock) against
#     `dd bs=4M conv=fsync` of the same file to the same disk               target <= 1.05
#   serve_video of a 4 MiB range against a plain pread of it into a page-aligned buffer
#                                                                           target <= 1.2
# Usage: bench/kept_ratios.sh [BUILD_DIR]   (BUILD_DIR defaults to build and must hold
# bench/kept_bench). The work folder lies in KW_BENCH_DIR, else in BUILD_DIR, so that both
# copies write to the same disk. Times come from alternating runs.
set -euo pipefail
BUILD=${1:-build}
BENCH="$BUILD/bench/kept_bench"
[ -x "$BENCH" ] || { echo "missing $BENCH (build the benchmarks first)" >&2; exit 2; }
WORK=$(mktemp -d "${KW_BENCH_DIR:-$BUILD}/kw-kept-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" "$BENCH" <<'PY'
import json, os, statistics, subprocess, sys, time

work, bench = sys.argv[1:3]
source = os.path.join(work, "GX010042.MP4")
with open(source, "wb") as f:
    block = os.urandom(1 << 20)
    for _ in range(1024):
        f.write(block)
subprocess.run(["cat", source], check=True, stdout=subprocess.DEVNULL)  # warm the page cache

kept = os.path.join(work, "Documents", "KestrelWing", "Videos", "bench-1.mp4")
dd_out = os.path.join(work, "dd.out")

def clean():
    for p in (kept, dd_out):
        if os.path.exists(p):
            os.remove(p)
    subprocess.run(["sync"], check=True)  # nothing else left to write back during a run

def time_dd():
    clean()
    t = time.perf_counter()
    subprocess.run(["dd", "if=" + source, "of=" + dd_out, "bs=4M", "conv=fsync"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t

def time_keep():
    clean()
    t = time.perf_counter()
    subprocess.run([bench, "keep", source, work], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t

time_dd(), time_keep()  # warm the binaries
dd_t, keep_t = [], []
for _ in range(9):
    dd_t.append(time_dd())
    keep_t.append(time_keep())
clean()
# On a shared machine other writers only ever add time, so the best runs are shown beside the
# medians.
print("keep 1 GiB, median %.3f s, best %.3f s; dd bs=4M conv=fsync, median %.3f s, best %.3f s"
      % (statistics.median(keep_t), min(keep_t), statistics.median(dd_t), min(dd_t)))
print("keep/dd ratio: of the medians %.3f, of the best runs %.3f (target <= 1.05)"
      % (statistics.median(keep_t) / statistics.median(dd_t), min(keep_t) / min(dd_t)))

out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=9",
                      "--benchmark_report_aggregates_only=true"],
                     env=dict(os.environ, KW_BENCH_FILE=source), check=True,
                     capture_output=True, text=True).stdout
medians = {b["run_name"]: b["real_time"] for b in json.loads(out)["benchmarks"]
           if b.get("aggregate_name") == "median"}
serve = medians["BM_serve_video_4MiB/real_time"]
pread = medians["BM_aligned_pread_4MiB/real_time"]
print("serve_video 4 MiB: %.1f us   aligned pread: %.1f us   ratio %.3f (target <= 1.2)"
      % (serve / 1000, pread / 1000, serve / pread))
PY
