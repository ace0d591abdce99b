#!/usr/bin/env bash
# Installs what the build needs (Debian 12), builds and runs every test.
#   scripts/test.sh             release build in build/
#   scripts/test.sh --sanitize  address + undefined-behaviour sanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
    build_dir=build-asan
    cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DTARVOLIN_SANITIZE=ON -DTARVOLIN_BUILD_BENCH=OFF)
fi

scripts/install-deps.sh

# Here the project checks itself: its own warnings are errors (a plain cmake build only shows them).
cmake -S . -B "$build_dir" -G Ninja -DTARVOLIN_WERROR=ON "${cmake_args[@]}"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
