#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test, then builds the fuzz targets with clang and runs each one briefly.
# Fails when a test fails, when a fuzz run finds something, or when a process started from the
# build trees is still running at the end.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESSAR_SANITIZE=ON -DVESSAR_BENCH=OFF -DVESSAR_WERROR=ON
cmake --build build-asan -j "$jobs"

# Processes whose program lies in one of the given folders, or whose command line names one:
# "pid command line" per line.
processes_from() {
    local root path pid
    local -a words
    for root in "$@"; do
        find /proc/[0-9]*/exe -maxdepth 0 -lname "$root/*" 2>/dev/null
        grep -lsaF "$root/" /proc/[0-9]*/cmdline 2>/dev/null || true
    done | sed 's|^/proc/\([0-9]*\)/.*|\1|' | sort -un | while read -r pid; do
        [ "$pid" != "$$" ] || continue
        mapfile -d '' words < "/proc/$pid/cmdline" 2>/dev/null || continue
        [ "${#words[@]}" -gt 0 ] && echo "$pid ${words[*]}"
    done
}

# Waits a little for processes that are still exiting, then fails naming those that outlive the run.
check_no_leftovers() {
    local left=""
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        left=$(processes_from "$@")
        [ -z "$left" ] && return 0
        sleep 0.3
    done
    echo "test.sh: processes started by the tests are still running:" >&2
    echo "$left" >&2
    return 1
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
check_no_leftovers "$PWD/build-asan" "$PWD/tests" || status=1
[ "$status" -eq 0 ] || exit 1

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESSAR_FUZZ=ON -DVESSAR_TESTS=OFF -DVESSAR_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESSAR_WERROR=ON
cmake --build build-fuzz -j "$jobs" --target fuzzers
# Runs one fuzz target briefly; prints its summary, or its output and the reproducers when it finds something.
run_fuzzer() {
    local fuzzer=$1 name corpus work artifacts input
    name=$(basename "$fuzzer")
    corpus="fuzz/corpus/$name"
    # New inputs and findings go to scratch folders (the first folder given), never into the tree.
    work=$(mktemp -d)
    artifacts=$(mktemp -d "${TMPDIR:-/tmp}/vessar-fuzz-$name-XXXXXX")
    local -a seeds=()
    [ -d "$corpus" ] && seeds=("$corpus")
    if "$fuzzer" -runs=20000 -max_total_time=20 -artifact_prefix="$artifacts/" "$work" "${seeds[@]}" > "$artifacts/output" 2>&1; then
        echo "fuzz: $name: $(tail -n 1 "$artifacts/output")"
        rm -rf "$artifacts" "$work"
        return 0
    fi
    echo "fuzz: $name"
    tail -n 40 "$artifacts/output"
    echo "test.sh: fuzz target $name found a problem; reproduce with:" >&2
    for input in "$artifacts"/*-*; do
        [ -f "$input" ] && echo "    $fuzzer $input" >&2
    done
    rm -rf "$work"
    return 1
}

# The targets run side by side, as many at once as there are processors.
if [ -d build-fuzz/fuzz ]; then
    running=0
    for fuzzer in build-fuzz/fuzz/*; do
        [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
        if [ "$running" -ge "$jobs" ]; then
            wait -n || status=1
            running=$((running - 1))
        fi
        run_fuzzer "$fuzzer" &
        running=$((running + 1))
    done
    while [ "$running" -gt 0 ]; do
        wait -n || status=1
        running=$((running - 1))
    done
fi
check_no_leftovers "$PWD/build-fuzz" || status=1
[ "$status" -eq 0 ] || exit 1
echo "test.sh: all tests passed"
