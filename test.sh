#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test, then builds the fuzz targets with clang and runs each one briefly.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESSAR_SANITIZE=ON -DVESSAR_BENCH=OFF
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESSAR_FUZZ=ON -DVESSAR_TESTS=OFF -DVESSAR_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j "$jobs" --target fuzzers
if [ -d build-fuzz/fuzz ]; then
    for fuzzer in build-fuzz/fuzz/*; do
        [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
        corpus="fuzz/corpus/$(basename "$fuzzer")"
        work=$(mktemp -d)
        echo "fuzz: $(basename "$fuzzer")"
        # New inputs go to the scratch folder (first), never into the checked-in seeds.
        seeds=()
        [ -d "$corpus" ] && seeds=("$corpus")
        "$fuzzer" -runs=20000 -max_total_time=20 "$work" "${seeds[@]}" 2>&1 | tail -n 2
        rm -rf "$work"
    done
fi
echo "test.sh: all tests passed"
