#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKORMY_FUZZ=ON -DBUILD_TESTING=ON -DCMAKE_CXX_FLAGS="$flags"
cmake --build build-fuzz --target json_decode_fuzz json_document_fuzz settings_fuzz
mkdir -p build-fuzz/corpus/json build-fuzz/corpus/document build-fuzz/corpus/settings
cp tests/fixtures/*.ini build-fuzz/corpus/settings/ 2>/dev/null || true
build-fuzz/tests/json_decode_fuzz -max_total_time="$seconds" -max_len=65536 build-fuzz/corpus/json
build-fuzz/tests/json_document_fuzz -max_total_time="$seconds" -max_len=4096 build-fuzz/corpus/document
build-fuzz/tests/settings_fuzz -max_total_time="$seconds" -max_len=65536 build-fuzz/corpus/settings
