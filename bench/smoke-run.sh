#!/usr/bin/env bash
# Runs every benchmark of bench/ once at its smallest setting (one repetition, the shortest
# time), so that one that aborts, reports an error or was not built fails; no figure is held.
#   bench/smoke-run.sh [build folder]   (build/ by default)
set -uo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
# The window benchmarks draw offscreen; the start-up one starts its programs offscreen itself.
export QT_QPA_PLATFORM=offscreen
log=$(mktemp)
trap 'rm -f "$log"' EXIT

failed=0
for source in bench/*_bench.cpp; do
    name=$(basename "$source" .cpp)
    program=$build_dir/bench/$name
    if [ ! -x "$program" ]; then
        echo "bench smoke: $name FAILED: $program was not built"
        failed=1
        continue
    fi
    start=$SECONDS
    timeout 300 "$program" --benchmark_min_time=0.01 --benchmark_repetitions=1 >"$log" 2>&1
    status=$?
    # Google Benchmark ends with 0 also when a benchmark stopped with an error.
    if [ $status -ne 0 ] || grep -q "ERROR OCCURRED" "$log"; then
        echo "bench smoke: $name FAILED (exit $status):"
        cat "$log"
        failed=1
    else
        echo "bench smoke: $name ran to its end in $((SECONDS - start)) s"
    fi
done
exit $failed
