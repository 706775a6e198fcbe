#!/usr/bin/env bash
# Sets up, builds and runs the whole suite; every end-to-end test starts its own broker.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
jobs=$(( $(nproc) * 2 ))
exec ctest --test-dir build --output-on-failure -j "$jobs"
