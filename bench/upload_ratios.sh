#!/usr/bin/env bash
# Upload throughput over loopback: the upload worker sending a 1 GiB kept video with upload-now
# (8 MiB chunks, one request each) against `curl -T` of the same file to the same stand-in in a
# single request. Prints both rates and their ratio.
#
#   bench/upload_ratios.sh [BUILD_DIR] [SIZE_MIB]     (default: build, 1024)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
size_mib="${2:-1024}"
exec python3 "$here/upload_ratio.py" "$build" "$size_mib"
