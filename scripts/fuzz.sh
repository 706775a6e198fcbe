#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/) with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for the given number of seconds
# (default 60), starting from its seed corpus in tests/fuzz/corpus/<target>/. What a run adds
# stays in build-fuzz/corpus/; a crash leaves its input in build-fuzz/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
targets=(wire_message_fuzz json_decode_fuzz json_document_fuzz settings_fuzz)
scripts/setup.sh clang
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKORMY_FUZZ=ON -DBUILD_TESTING=ON \
    -DCMAKE_CXX_FLAGS="$flags" > /dev/null
cmake --build build-fuzz --target "${targets[@]}"

max_len() {
    case "$1" in
        json_document_fuzz) echo 4096 ;;
        *) echo 65536 ;;
    esac
}

for target in "${targets[@]}"; do
    work="build-fuzz/corpus/$target"
    mkdir -p "$work"
    echo "--- $target, ${seconds} s"
    # The seeds are read, never written: new inputs go to the work folder only.
    (cd build-fuzz && "tests/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
        -print_final_stats=1 "corpus/$target" "../tests/fuzz/corpus/$target")
done
