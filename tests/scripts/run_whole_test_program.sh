#!/usr/bin/env bash
# Runs a test program's every case in one process, and fails it when the process ends before its
# last case (an exit in the middle of a case would otherwise leave the cases after it unrun).
#   run_whole_test_program.sh <test program> [its arguments]
set -u
unfinished=$(mktemp)
TEST_PREMATURE_EXIT_FILE=$unfinished "$@"
status=$?
if [ -e "$unfinished" ]; then
    rm -f "$unfinished"
    echo "run_whole_test_program: $1 ended (status $status) before its last case" >&2
    [ "$status" -eq 0 ] && status=1
fi
exit "$status"
