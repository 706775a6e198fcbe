#!/usr/bin/env bash
# Builds the test programs under a sanitizer and runs the tests: scripts/sanitize.sh address|thread.
#   address: AddressSanitizer (with leak checks) and UndefinedBehaviorSanitizer, the whole suite;
#   thread:  ThreadSanitizer, the unit and end-to-end tests.
# Uses build-<kind>/ beside build/. Every process the tests start (the service included) writes
# its sanitizer reports to build-<kind>/sanitizer-reports/: any report fails the run, also one
# from a process whose exit no test looks at.
# Built with clang: its instrumented builds take about 60% of GCC's time here (measured), and
# the code meets a second compiler. The normal build stays GCC's.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-address}"
targets=(kormy kormy-cli kormy-sim kormy_unit_tests kormy_e2e_tests)
case "$kind" in
    thread)
        flags="-fsanitize=thread"
        labels="unit|e2e"
        ;;
    address)
        flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
        labels=""
        targets+=(kormy-books-sim kormy-day)
        ;;
    *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac
build="build-$kind"
scripts/setup.sh clang
# -O1 keeps the instrumented programs fast enough for the suite's time-outs; line tables are
# enough for the reports' stack traces.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" > /dev/null
cmake --build "$build" --target "${targets[@]}"

reports="$PWD/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

# The instrumented programs run several times slower than the time limits of some end-to-end
# steps expect: a test that fails gets one more try. A sanitizer report fails the run whichever
# try made it. Most tests wait on the broker or the service, so twice the cores run at once.
status=0
ctest --test-dir "$build" --output-on-failure -j $(($(nproc) * 2)) --repeat until-pass:2 \
    ${labels:+-L "$labels"} || status=$?
if compgen -G "$reports/*" > /dev/null; then
    echo "sanitize.sh: sanitizer reports in $reports:" >&2
    cat "$reports"/* >&2
    status=1
fi
exit "$status"
