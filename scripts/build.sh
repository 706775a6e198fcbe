#!/usr/bin/env bash
# Configures (once) and builds into build/: every target, or only those named
# (scripts/build.sh kormy kormy-sim).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
if [ $# -eq 0 ]; then
    cmake --build build
else
    cmake --build build --target "$@"
fi
