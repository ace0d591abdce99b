#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (address + undefined-behaviour
# sanitizers) in build-fuzz/ and runs each for a bounded time from its seeds in
# tests/fuzz/corpus/<target>/, with tests/fuzz/<target>.dict and .options when present. Any
# crash, leak, hang or broken promise fails the run; the input that caused it is left in
# build-fuzz/findings/.
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS (default 20) each
#   scripts/fuzz.sh NAME...         only these targets
#   scripts/fuzz.sh --install-only  installs what is missing and stops
#   scripts/fuzz.sh --build-only    installs what is missing, builds the targets and stops (CI
#                                   builds them beside its release and sanitizer steps)
#   FUZZ_JOBS=n                     targets run side by side (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --clang
[ "${1:-}" = --install-only ] && exit 0
build_only=0
[ "${1:-}" = --build-only ] && build_only=1 && shift

build_dir=build-fuzz
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVOLIN_FUZZ=ON -DTARVOLIN_BUILD_PROGRAMS=OFF -DTARVOLIN_BUILD_BENCH=OFF
cmake --build "$build_dir" --target tarvolin_fuzzers
[ "$build_only" -eq 1 ] && exit 0

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for source in tests/fuzz/*_fuzz.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

work="$build_dir/fuzz-work"
findings="$PWD/$build_dir/findings"
rm -rf "$work"
mkdir -p "$work" "$findings"

# One target: new inputs go to a scratch corpus, the committed seeds are only read.
run_target() {
    local name=$1
    local binary="$build_dir/tests/fuzz/$name"
    local seeds="tests/fuzz/corpus/$name"
    local scratch="$work/$name"
    local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
                   -artifact_prefix="$findings/$name-" -print_final_stats=1)
    [ -f "tests/fuzz/$name.dict" ] && options+=(-dict="tests/fuzz/$name.dict")
    # A target's own flags (input size limits), one a line.
    if [ -f "tests/fuzz/$name.options" ]; then
        while read -r flag; do
            case "$flag" in -*) options+=("$flag") ;; esac
        done <"tests/fuzz/$name.options"
    fi
    mkdir -p "$scratch"
    [ -d "$seeds" ] || seeds=""
    local rc=0
    "$binary" "${options[@]}" "$scratch" $seeds >"$work/$name.log" 2>&1 || rc=$?
    echo "$rc" >"$work/$name.rc"
}

status=0
passed=0
failed=0
for name in "${targets[@]}"; do
    if [ ! -x "$build_dir/tests/fuzz/$name" ]; then
        echo "fuzz: no such target: $name" >&2
        exit 2
    fi
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    echo "fuzz: $name for ${seconds}s"
    run_target "$name" &
done
wait

for name in "${targets[@]}"; do
    if [ "$(cat "$work/$name.rc" 2>/dev/null)" = 0 ]; then
        passed=$((passed + 1))
        runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" | tail -n 1 |
               awk '{print $2}' || true)
        echo "fuzz: $name: nothing found in ${runs:-?} runs"
    else
        failed=$((failed + 1))
        status=1
        echo "fuzz: $name: FINDING (inputs in $findings)"
        tail -n 60 "$work/$name.log"
    fi
done

echo "fuzz: $passed passed, $failed failed"
exit $status
