#!/usr/bin/env bash
# Builds the fuzz targets with clang, ASan and UBSan in build-fuzz/ and runs each for SECONDS
# (default 20), as many at once as there are cores. New inputs stay in build-fuzz/corpus/, crash
# inputs in build-fuzz/crashes/; the committed seeds in tests/fuzz/corpus/ are only read.
#
#   bash tests/fuzz/run.sh              # every target, 20 s each (what CI runs)
#   bash tests/fuzz/run.sh 600          # a longer local run
#   bash tests/fuzz/run.sh 60 semver    # some targets only
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-20}
shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_FUZZ=ON \
  -DKW_BUILD_GTK=OFF -DKW_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ls tests/fuzz/corpus)
fi
mkdir -p build-fuzz/crashes build-fuzz/logs

run_one() {
  local t=$1 secs=$2
  mkdir -p "build-fuzz/corpus/$t"
  # The library file is saved with a sync to disk and the unpacker writes files: in memory the
  # targets that write run forty times faster.
  local tmp=${TMPDIR:-/tmp}
  [ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
  TMPDIR=$tmp LSAN_OPTIONS=suppressions=$PWD/.ci/lsan.supp \
    ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$t-" \
    "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" >"build-fuzz/logs/$t.log" 2>&1
}
export -f run_one

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1" "$2"' _ {} "$secs" || status=1
for t in "${targets[@]}"; do
  log="build-fuzz/logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if grep -q '^stat::' "$log" && ! grep -qE '^==[0-9]+==ERROR|^SUMMARY|invariant broken|deadly signal' "$log"; then
    printf '%-18s %10s runs  %7s exec/s\n' "$t" "${runs:-?}" "${rate:-?}"
  else
    printf '%-18s FAILED (build-fuzz/logs/%s.log):\n' "$t" "$t"
    grep -E 'ERROR|SUMMARY|invariant broken|Test unit written' "$log" | head -5 || true
    status=1
  fi
done
exit $status
