#!/usr/bin/env bash
# Installs what is needed, builds into build/ and starts KestrelWing on this desktop session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
exec build/kestrelwing "$@"
