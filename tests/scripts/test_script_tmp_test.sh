#!/usr/bin/env bash
# scripts/test.sh's private /tmp, with a stand-in for ctest (and for cmake and the package step)
# in a copy of the script: the folders of earlier runs that no run holds are swept and nothing
# else is; TERM to the script alone ends the run's processes before their /tmp goes; SIGKILL to
# the script alone ends every process of the run at once, and the next run sweeps its folder; a
# run that cannot have a private /tmp says so in one line; the sanitizer run samples the long
# loops.
# Needs root for the private mount namespace.
#   test_script_tmp_test.sh <repository>
set -uo pipefail
# What the run around this test set (CI's, a sanitizer run's) is not the copy's to see.
unset TARVOLIN_LAB_IN_ITS_OWN_STEP TARVOLIN_TEST_ROUNDS
work=$(mktemp -d "${TMPDIR:-/tmp}/test-script-tmp.XXXXXX")

# The processes of the copy's runs, in whatever PID namespace (a number inside one is not the
# number here): those whose environment names the copy's report folder, which no other process's
# does. A process that has ended shows no environment, whether or not it has been reaped.
run_processes() {
    grep -lzxF "STANDIN_REPORT=$repo" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}

cleanup() {
    local left
    [ -z "${repo:-}" ] || for left in $(run_processes); do kill -KILL "$left" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the private /tmp needs root"
    exit 77
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A tree with the script and stand-ins: the stand-in ctest does what STANDIN says, and reports in
# the tree, which the run reaches from its private /tmp as it reaches a clone under /tmp.
repo="$work/repo"
bin="$repo/bin"
parent="$work/parent"
mkdir -p "$repo/scripts" "$bin" "$parent"
cp "$1/scripts/test.sh" "$repo/scripts/test.sh"
printf '#!/bin/sh\nexit 0\n' >"$repo/scripts/install-deps.sh"
printf '#!/bin/sh\nexit 0\n' >"$bin/cmake"
cat >"$bin/ctest" <<'EOF'
#!/usr/bin/env bash
report=$STANDIN_REPORT
touch /tmp/standin-was-here
find /tmp -mindepth 1 -maxdepth 1 ! -name standin-was-here -printf '%f\n' >"$report/tmp-at-start"
echo "$* rounds=${TARVOLIN_TEST_ROUNDS:-all}" >"$report/arguments"
if [ "$STANDIN" = hold ] || [ "$STANDIN" = hold-with-test ]; then
    # Stays until a signal ends it, and tells whether its /tmp was still there then.
    on_term() {
        local seen=gone
        [ ! -e /tmp/standin-was-here ] || seen=present
        echo "$seen" >"$report/tmp-at-term"
        exit 143
    }
    trap on_term TERM
    if [ "$STANDIN" = hold-with-test ]; then
        # A test's process that has left ctest's process group and session, as a server it starts
        # may: no signal to the run's group reaches it.
        setsid sleep 600 </dev/null >/dev/null 2>&1 &
    fi
    touch "$report/ready"
    # A read that no one answers, with no process of its own to leave behind.
    mkfifo /tmp/standin-fifo
    read -r -t 600 <>/tmp/standin-fifo
fi
exit 0
EOF
chmod +x "$repo/scripts/test.sh" "$repo/scripts/install-deps.sh" "$bin/cmake" "$bin/ctest"

# Always called in a subshell ($(...) or &), which becomes the script: a signal reaches it alone.
run_script() {
    export PATH="$bin:$PATH" TARVOLIN_TESTS_TMP_PARENT="$parent" STANDIN_REPORT="$repo"
    exec "$BASH" "$repo/scripts/test.sh" "$@"
}

# Waits for a condition, up to a deadline a loaded machine meets.
wait_for() {
    local deadline=$((SECONDS + 60))
    until eval "$1"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# --- The sweep: what earlier runs left, and what only looks like it.
run() { echo "$parent/tarvolin-tests-tmp.$1"; }
mkdir -p "$(run LEFTAA)/tmp" "$(run HELDAA)/tmp" "$(run NOLOCK)/tmp" "$(run LINKED)" \
    "$(run OTHERS)" "$parent/tarvolin-tests-tmp-other" "$work/outside"
touch "$(run LEFTAA)/lock" "$(run LEFTAA)/tmp/left" "$(run HELDAA)/lock" "$work/outside/lock" \
    "$(run OTHERS)/lock" "$parent/tarvolin-tests-tmp-other/lock" "$work/outside-lock"
ln -s "$work/outside" "$(run SYMLNK)"
ln -s "$work/outside-lock" "$(run LINKED)/lock"
echo "a file" >"$(run PLAINF)"
chown -R 65534:65534 "$(run OTHERS)"
exec {held}>"$(run HELDAA)/lock"
flock "$held"

output=$(STANDIN=report run_script 2>&1)
code=$?
exec {held}>&-
[ "$code" -eq 0 ] || fail "a plain run ended with $code: $output"
[ ! -e "$(run LEFTAA)" ] || fail "the folder of a killed run whose lock is free is still there"
for kept in HELDAA NOLOCK LINKED OTHERS SYMLNK PLAINF; do
    [ -e "$(run $kept)" ] || [ -L "$(run $kept)" ] ||
        fail "the sweep removed tarvolin-tests-tmp.$kept"
done
[ -L "$(run SYMLNK)" ] && [ -e "$work/outside/lock" ] || fail "the sweep went through a link"
[ -e "$work/outside-lock" ] && [ -L "$(run LINKED)/lock" ] ||
    fail "the sweep went through a lock link"
[ -e "$parent/tarvolin-tests-tmp-other/lock" ] || fail "the sweep removed a folder of another name"
[ "$(ls "$parent" | wc -l)" -eq 7 ] || fail "the run's own folder was left: $(ls "$parent")"

# --- The run's /tmp is its own and starts empty but for the way to a tree under /tmp.
[ -f "$repo/tmp-at-start" ] || fail "the stand-in ctest did not run"
case "$repo" in
    /tmp/*) first=${repo#/tmp/}; expected=${first%%/*} ;;
    *) expected="" ;;
esac
[ "$(cat "$repo/tmp-at-start" 2>/dev/null)" = "$expected" ] ||
    fail "the run's /tmp did not start empty: $(cat "$repo/tmp-at-start" 2>/dev/null)"
[ ! -e /tmp/standin-was-here ] || fail "the run wrote into the machine's /tmp"

# --- TERM to the script alone: the stand-in ends first, in its /tmp, then the folder goes.
rm -f "$repo/ready" "$repo/tmp-at-term"
rm -rf "${parent:?}"/*
STANDIN=hold run_script >"$work/term-output" 2>&1 &
script_pid=$!
if wait_for '[ -f "$repo/ready" ]'; then
    kill -TERM "$script_pid"
    wait_for '! kill -0 "$script_pid" 2>/dev/null' || fail "the script did not end after TERM"
    wait "$script_pid"
    code=$?
    [ "$code" -eq 143 ] || fail "the script ended with $code after TERM, not 143"
    [ -z "$(run_processes)" ] || fail "the stand-in ctest still runs after the script ended"
    [ "$(cat "$repo/tmp-at-term" 2>/dev/null)" = present ] ||
        fail "the stand-in's /tmp was gone when it was stopped: $(cat "$repo/tmp-at-term")"
    [ -z "$(ls "$parent")" ] || fail "the stopped run's folder was left: $(ls "$parent")"
    [ "$failures" -eq 0 ] || cat "$work/term-output"
else
    fail "the stand-in ctest did not start: $(cat "$work/term-output")"
fi

# --- SIGKILL to the script alone: no process of the run stays (the stand-in ctest nor the test it
# started), and the next run sweeps the folder the killed one left.
rm -f "$repo/ready" "$repo/tmp-at-term"
rm -rf "${parent:?}"/*
STANDIN=hold-with-test run_script >"$work/kill-output" 2>&1 &
script_pid=$!
if wait_for '[ -f "$repo/ready" ] && [ "$(run_processes | wc -l)" -ge 3 ]'; then
    kill -KILL "$script_pid"
    { wait "$script_pid"; } 2>/dev/null
    if ! wait_for '[ -z "$(run_processes)" ]'; then
        fail "processes of the run outlived the killed script: $(run_processes | while read -r p; do
            tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)"
        for left in $(run_processes); do kill -KILL "$left" 2>/dev/null; done
    fi
    killed_run=$(ls "$parent")
    output=$(STANDIN=report run_script 2>&1)
    [ -z "$(ls "$parent")" ] ||
        fail "the next run did not sweep the killed run's folder $killed_run: $(ls "$parent") ($output)"
else
    fail "the stand-in ctest did not start its test: $(cat "$work/kill-output")"
fi

# --- The sanitizer run: the loops make their sample, and the build-independent checks are left to
# the release run.
[ "$(cat "$repo/arguments")" = "--test-dir build --output-on-failure -j $(nproc) rounds=all" ] ||
    fail "the release run called ctest as: $(cat "$repo/arguments")"
output=$(STANDIN=report run_script --sanitize 2>&1)
sanitizer_call="--test-dir build-asan --output-on-failure -j $(nproc)"
sanitizer_call+=" --label-exclude build_independent rounds=sample"
[ "$(cat "$repo/arguments")" = "$sanitizer_call" ] ||
    fail "the sanitizer run called ctest as: $(cat "$repo/arguments") ($output)"
# CI's runs leave the lab to its own step.
output=$(STANDIN=report TARVOLIN_LAB_IN_ITS_OWN_STEP=1 run_script --sanitize 2>&1)
[ "$(cat "$repo/arguments")" = "${sanitizer_call/build_independent/build_independent|disklab}" ] ||
    fail "CI's sanitizer run called ctest as: $(cat "$repo/arguments") ($output)"
output=$(STANDIN=report TARVOLIN_LAB_IN_ITS_OWN_STEP=1 run_script 2>&1)
release_call="--test-dir build --output-on-failure -j $(nproc) --label-exclude disklab rounds=all"
[ "$(cat "$repo/arguments")" = "$release_call" ] ||
    fail "CI's release run called ctest as: $(cat "$repo/arguments") ($output)"

# --- Without a private mount namespace, one line says that the tests share the machine's /tmp.
printf '#!/bin/sh\nexit 1\n' >"$bin/unshare"
chmod +x "$bin/unshare"
rm -f "$repo/tmp-at-start"
output=$(STANDIN=report run_script 2>&1)
code=$?
[ "$code" -eq 0 ] || fail "a run without a namespace ended with $code: $output"
[ "$(grep -c "shared /tmp" <<<"$output")" -eq 1 ] ||
    fail "no single line tells that the tests share /tmp: $output"
[ -f "$repo/tmp-at-start" ] || fail "the stand-in ctest did not run without a namespace"
rm -f /tmp/standin-was-here

echo "test.sh private /tmp: $failures failed"
[ "$failures" -eq 0 ]
