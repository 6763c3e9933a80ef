#!/usr/bin/env bash
# The intake's speed and memory against reference tools and the machine's limits, each ratio from
# this one run:
#   scan of a 20,000-entry tree (folders to depth 6, one file in ten a logger file or video)
#     against `find` printing size and time of the same candidates       target <= 1.0
#   the hash-only limit: SHA-256 of 1 MiB blocks in memory (`openssl speed -evp sha256 -bytes
#     1048576`), as MB/s and as the time it gives for 300 MiB
#   file_info of a 300 MiB file without a logger header against `openssl dgst -sha256` and
#     against the hash-only time; and file_info's peak resident memory
#                                                          target <= 0.9, <= 1.2, <= 64 MiB
#   the same for a 300 MiB logger file: the marker near its start, the five header records
#     near its end                                         target <= 0.9, <= 1.2, <= 64 MiB
#   read_chunk's read of 32 MiB from the page cache against a plain pread into a new
#     page-aligned buffer                                                  target <= 1.3
#     (beside it, for scale, the copy alone into a buffer faulted in before)
# Usage: bench/intake_ratios.sh [BUILD_DIR]    (BUILD_DIR defaults to build; it must hold
# bench/intake_cli and bench/intake_read_chunk). Times are medians of repeated runs.
set -euo pipefail
BUILD=${1:-build}
CLI="$BUILD/bench/intake_cli"
CHUNK="$BUILD/bench/intake_read_chunk"
for exe in "$CLI" "$CHUNK"; do
  [ -x "$exe" ] || { echo "missing $exe (build the benchmarks first)" >&2; exit 2; }
done
WORK=$(mktemp -d /tmp/kw-intake-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" "$CLI" "$CHUNK" <<'PY'
import json, os, random, statistics, struct, subprocess, sys, time

work, cli, chunk = sys.argv[1:4]
tree = os.path.join(work, "card")
big = os.path.join(work, "big.mp4")
marked = os.path.join(work, "big.xrk")

# The tree: 4 top folders, each folder below depth 6 with 2 subfolders (252 folders down to
# depth 6), and the remaining entries as files spread over the root and every folder.
random.seed(7)
folders = [tree]
os.mkdir(tree)
level = []
for i in range(4):
    level.append(os.path.join(tree, "f%d" % i))
for depth in range(1, 7):
    nxt = []
    for d in level:
        os.mkdir(d)
        folders.append(d)
        if depth < 6:
            nxt += [os.path.join(d, "s%d" % k) for k in range(2)]
    level = nxt
n_files = 20000 - (len(folders) - 1)
candidates = ["LAP%d.XRK", "clip%d.mp4", "run%d.csv", "onboard%d.MOV", "lap%d.vbo"]
others = ["photo%d.jpg", "notes%d.txt", "data%d.bin", "clip%d.mp4.part", "thumb%d.thm"]
for i in range(n_files):
    names = candidates if i % 10 == 0 else others
    path = os.path.join(folders[i % len(folders)], names[(i // 10) % 5] % i)
    with open(path, "wb") as f:
        f.write(b"x" * (1 + i % 97))
    t = random.randint(1_500_000_000, 1_700_000_000)
    os.utime(path, (t, t))
entries = sum(len(fs) + len(ds) for _, ds, fs in os.walk(tree))
assert entries == 20000, entries

# 300 MiB exactly (the largest file probed), with no logger marker in it.
block = bytes(range(256)) * 4096
with open(big, "wb") as f:
    for _ in range(300):
        f.write(block)

# 300 MiB with the logger marker at offset 16 and the five header records in the last 200 bytes.
def record(tag, value):
    return b"<h" + tag + b"\x01" + struct.pack("<i", len(value)) + b"\x02>" + value
records = b"".join([record(b"RCR", b"Ann Driver"), record(b"VEH", b"Kart 7"),
                    record(b"TRK", b"Spa-Francorchamps"), record(b"TMD", b"21/06/2024"),
                    record(b"TMT", b"12:34:56")])
with open(marked, "wb") as f:
    f.write(block[:16] + b"<hCNF" + block[21:])
    for _ in range(298):
        f.write(block)
    f.write(block[:len(block) - 200] + records + b" " * (200 - len(records)))
assert os.path.getsize(marked) == 300 * len(block)

def run(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t

def median_pair(a, b, n):
    run(a), run(b)  # warm the page cache and the binaries
    ta, tb = [], []
    for _ in range(n):
        ta.append(run(a))
        tb.append(run(b))
    return statistics.median(ta), statistics.median(tb)

exts = ["xrk", "xrz", "vbo", "csv", "mp4", "mov", "m4v", "mkv", "avi"]
find = ["find", tree, "-type", "f", "("]
for k, e in enumerate(exts):
    find += (["-o"] if k else []) + ["-iname", "*." + e]
find += [")", "-printf", "%s %T@ %p\n"]
ours, ref = median_pair([cli, "scan", tree], find, 21)
found = len(json.loads(subprocess.run([cli, "scan", tree], capture_output=True).stdout)["files"])
print("scan of %d entries (%d found): intake %.1f ms, find %.1f ms, ratio %.2f (target <= 1.0)"
      % (entries, found, ours * 1e3, ref * 1e3, ours / ref))

# The hash alone, over a buffer in memory: what file_info cannot beat. openssl speed counts the
# CPU time of its own process, so a loaded machine slows it less than the timed runs here.
speed = subprocess.run(["openssl", "speed", "-mr", "-evp", "sha256", "-bytes", "1048576"],
                       capture_output=True, text=True, check=True).stdout
rate = float([l for l in speed.splitlines() if l.startswith("+F:")][-1].split(":")[-1])  # bytes/s
hash_only = os.path.getsize(big) / rate
print("SHA-256 alone (openssl speed -evp sha256 -bytes 1048576): %.0f MB/s, %.0f ms for 300 MiB"
      % (rate / 1e6, hash_only * 1e3))

def file_info_line(what, path):
    ours, ref = median_pair([cli, "file_info", path], ["openssl", "dgst", "-sha256", path], 7)
    rss = subprocess.run(["/usr/bin/time", "-f", "%M", cli, "file_info", path], capture_output=True,
                         text=True, check=True).stderr.strip().splitlines()[-1]
    print("file_info of 300 MiB %s: intake %.0f ms, openssl dgst %.0f ms, ratio %.2f "
          "(target <= 0.9); against SHA-256 alone %.2f (target <= 1.2); peak RSS %.1f MiB "
          "(target <= 64)"
          % (what, ours * 1e3, ref * 1e3, ours / ref, ours / hash_only, int(rss) / 1024))

file_info_line("without a logger header", big)
info = json.loads(subprocess.run([cli, "file_info", marked], capture_output=True, check=True).stdout)
assert info["logger"]["track"] == "Spa-Francorchamps", info
file_info_line("with a logger header", marked)

env = dict(os.environ, KW_BENCH_FILE=big)
out = subprocess.run([chunk, "--benchmark_format=json", "--benchmark_repetitions=7",
                      "--benchmark_report_aggregates_only=true"],
                     capture_output=True, text=True, check=True, env=env).stdout
med = {b["run_name"]: b["real_time"] for b in json.loads(out)["benchmarks"]
       if b.get("aggregate_name") == "median"}
ours, ref = med["BM_read_file_range/real_time"], med["BM_aligned_pread/real_time"]
print("read_chunk of 32 MiB: read_file_range %.1f ms, aligned pread %.1f ms, ratio %.2f "
      "(target <= 1.3); the page-cache copy alone (a buffer faulted in before) %.1f ms"
      % (ours, ref, ours / ref, med["BM_aligned_pread_reused/real_time"]))
PY
