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
run_tests() {
    ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
}

# As root, the tests run with an empty /tmp of their own (a folder on disk, in a private mount
# namespace), so that nothing an earlier run or program left there (an X socket folder, a lock, a
# file) can make a test pass that fails on a new machine. A clone under /tmp stays reachable.
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    private_tmp=$(mktemp -d /var/tmp/tarvolin-tests-tmp.XXXXXX)
    chmod 1777 "$private_tmp"
    trap 'rm -rf --one-file-system "$private_tmp" || true' EXIT
    export -f run_tests
    export build_dir private_tmp
    unshare --mount --propagation private bash -euo pipefail -c '
        repo=$(pwd -P)
        case "$repo" in /tmp/*)
            mkdir -p "$private_tmp/${repo#/tmp/}"
            mount --bind "$repo" "$private_tmp/${repo#/tmp/}" ;;
        esac
        mount --rbind "$private_tmp" /tmp
        cd "$repo"
        run_tests'
else
    run_tests
fi
