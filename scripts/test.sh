#!/usr/bin/env bash
# Installs what the build needs (Debian 12), builds and runs every test.
#   scripts/test.sh             release build in build/
#   scripts/test.sh --sanitize  address + undefined-behaviour sanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release)
excluded_labels=""
install_args=()
compiler=""
if [ "${1:-}" = "--sanitize" ]; then
    build_dir=build-asan
    # Built with clang, which with the test programs' shared headers compiles this tree in about
    # half GCC's time (the release build goes on checking GCC's warnings).
    compiler=clang++-14
    # Sources compile in batches (CMake's unity build): each header is read once a batch, not once
    # a source. The release build keeps one source a unit, so that a source that lacks an include
    # still fails there.
    cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DTARVOLIN_SANITIZE=ON -DTARVOLIN_BUILD_BENCH=OFF
                -DCMAKE_UNITY_BUILD=ON
                -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=$compiler)
    install_args=(--clang)
    # The checks of the sources and scripts (code format, include layers, the scripts' own tests)
    # are the same in every build: the release run makes them.
    excluded_labels=build_independent
    # The loops over many runs (random kills, a racing user, one scan after another) run in full
    # in the release build; here a short sample of each (tests/support/test_rounds.h).
    export TARVOLIN_TEST_ROUNDS=${TARVOLIN_TEST_ROUNDS:-sample}
fi
# CI runs the emulated-disk lab in a step of its own (.ci/run): there its test runs leave out the
# CTest test "disklab", which on a machine with a guest kernel would run the whole lab once more,
# alone (six minutes under load).
if [ -n "${TARVOLIN_LAB_IN_ITS_OWN_STEP:-}" ]; then
    excluded_labels=${excluded_labels:+$excluded_labels|}disklab
fi

scripts/install-deps.sh "${install_args[@]}"
# A sanitizer report names its source lines through llvm's symbolizer.
if [ -n "${install_args[*]}" ] && symbolizer=$(command -v llvm-symbolizer-14); then
    export ASAN_SYMBOLIZER_PATH=$symbolizer
fi

# A build folder made with another compiler is configured afresh: when CMake itself changes a
# folder's compiler it drops the cache, and with it every option given here.
fresh=()
if [ -n "$compiler" ] && [ -f "$build_dir/CMakeCache.txt" ]; then
    cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
    if [ "$(realpath -q "$(command -v "$cached")")" != "$(realpath "$(command -v "$compiler")")" ]; then
        fresh=(--fresh)
    fi
fi

# Here the project checks itself: its own warnings are errors (a plain cmake build only shows them).
cmake "${fresh[@]}" -S . -B "$build_dir" -G Ninja -DTARVOLIN_WERROR=ON "${cmake_args[@]}"
cmake --build "$build_dir"
run_tests() {
    ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" \
        ${excluded_labels:+--label-exclude "$excluded_labels"}
}

# As root, the tests run with an empty /tmp of their own (a folder on disk, in a private mount
# namespace), so that nothing an earlier run or program left there (an X socket folder, a lock, a
# file) can make a test pass that fails on a new machine. A clone under /tmp stays reachable.
# Each run's folder, /var/tmp/tarvolin-tests-tmp.XXXXXX, holds a lock file that the run and every
# process it starts keep open: the folder goes once none of them lives, and a run killed before it
# could remove its folder leaves one whose lock the next run can take and so sweeps away.
# TARVOLIN_TESTS_TMP_PARENT names another parent folder (the tests of this script use it).
tmp_parent=${TARVOLIN_TESTS_TMP_PARENT:-/var/tmp}
run_folder_prefix=tarvolin-tests-tmp.

# Only a real folder of this user named as a run names it, whose lock is a plain file that no
# process holds; links are never followed and nothing else is touched.
sweep_earlier_runs() {
    local folder
    for folder in "$tmp_parent/$run_folder_prefix"??????; do
        [ -d "$folder" ] && [ ! -L "$folder" ] && [ -O "$folder" ] || continue
        [ -f "$folder/lock" ] && [ ! -L "$folder/lock" ] || continue
        flock --nonblock "$folder/lock" rm -rf --one-file-system "$folder" 2>/dev/null || true
    done
}

# Makes this run's folder and takes its lock. A sweep by a run starting at the same moment may take
# the new folder for a leftover before its lock is held: then the next name is tried.
make_run_folder() {
    while :; do
        run_folder=$(mktemp -d "$tmp_parent/${run_folder_prefix}XXXXXX")
        { exec {lock_fd}>"$run_folder/lock"; } 2>/dev/null || continue
        flock "$lock_fd"
        [ "$run_folder/lock" -ef "/proc/self/fd/$lock_fd" ] && break
        exec {lock_fd}>&-
    done
    private_tmp="$run_folder/tmp"
    mkdir -m 1777 "$private_tmp"
}

# Once the run's last process has closed the lock the folder goes; one that does not end (stuck in
# the kernel) keeps it for a later sweep.
remove_run_folder() {
    exec {lock_fd}>&-
    flock --wait "$1" "$run_folder/lock" rm -rf --one-file-system "$run_folder" 2>/dev/null ||
        [ ! -e "$run_folder" ] ||
        echo "test.sh: $run_folder is still in use by a process of this run; a later run removes it"
}

# TERM, INT or HUP to this script ends the run's processes first (TERM, then KILL for those still
# there after 30 s): its folder goes only after them. Killed outright (SIGKILL), the script takes
# the run with it (below), and the next run sweeps the folder.
stop_run() {
    trap '' TERM INT HUP
    stop_status=$1
    exec {lock_fd}>&-
    [ -n "${runner:-}" ] || return 0
    kill -TERM -- "-$runner" 2>/dev/null || true
    flock --wait 30 "$run_folder/lock" true 2>/dev/null || kill -KILL -- "-$runner" 2>/dev/null || true
}

private_tmp_refusal=""
if [ "$(id -u)" -ne 0 ]; then
    private_tmp_refusal="not run as root"
elif ! setpriv --pdeathsig KILL -- unshare --mount --propagation private --pid --kill-child \
    --mount-proc true 2>/dev/null; then
    private_tmp_refusal="no private mount and PID namespace could be made"
    private_tmp_refusal+=" (unshare --mount --pid failed)"
fi

if [ -n "$private_tmp_refusal" ]; then
    echo "test.sh: the tests run in the machine's shared /tmp: $private_tmp_refusal"
    run_tests
    exit
fi

sweep_earlier_runs
make_run_folder
export -f run_tests
export build_dir private_tmp excluded_labels
stop_status=""
trap 'stop_run 143' TERM
trap 'stop_run 130' INT
trap 'stop_run 129' HUP
# The run gets a process group of its own, so that a signal reaches every process it started, and a
# PID namespace of its own (with its /proc), whose processes all end when its first one ends: that
# one is killed when unshare ends (--kill-child), and unshare when this script ends, however it
# ends (--pdeathsig).
set -m
setpriv --pdeathsig KILL -- unshare --mount --propagation private --pid --kill-child --mount-proc \
    bash -euo pipefail -c '
    repo=$(pwd -P)
    case "$repo" in /tmp/*)
        mkdir -p "$private_tmp/${repo#/tmp/}"
        mount --bind "$repo" "$private_tmp/${repo#/tmp/}" ;;
    esac
    mount --rbind "$private_tmp" /tmp
    cd "$repo"
    run_tests' </dev/null &
runner=$!
set +m
[ -z "$stop_status" ] || kill -TERM -- "-$runner" 2>/dev/null || true
status=0
while :; do
    wait "$runner" && status=0 || status=$?
    kill -0 "$runner" 2>/dev/null || break
done
if [ -n "$stop_status" ]; then
    remove_run_folder 10
    exit "$stop_status"
fi
remove_run_folder 30
exit "$status"
