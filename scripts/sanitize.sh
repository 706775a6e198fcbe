#!/usr/bin/env bash
# Builds and runs the whole suite under a sanitizer: scripts/sanitize.sh thread|address
# (address also checks undefined behaviour). Uses build-<kind>/ beside build/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-address}"
case "$kind" in
    thread) flags="-fsanitize=thread" ;;
    address) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" ;;
    *) echo "usage: $0 thread|address" >&2; exit 2 ;;
esac
scripts/setup.sh
cmake -S . -B "build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags"
cmake --build "build-$kind"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" exec ctest --test-dir "build-$kind" --output-on-failure -j "$(nproc)"
