#!/usr/bin/env bash
# scripts/disk-lab-test.sh --run-only (the CTest test "disklab") on stand-in machines: each piece
# the lab needs that this machine lacks is a skip (77) that names it, and a lab whose guests print
# no summary fails with a line that says so. No qemu runs: the lab folder's run.sh, qemu, smartctl
# and modprobe are stand-ins, the kernel and busybox live under a host root of the test's own.
#   disk_lab_skips_test.sh <repository>
set -uo pipefail
script="$1/scripts/disk-lab-test.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/disk-lab-skips.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A command on the stand-in PATH that runs the machine's own.
link_tool() {
    ln -s "$(command -v "$2")" "$1/$2"
}

stub() {
    printf '#!/bin/sh\n%s\n' "$3" >"$1/$2"
    chmod +x "$1/$2"
}

# A machine with every piece the lab needs; each case takes one away.
make_machine() {
    local machine=$1
    rm -rf "$machine"
    mkdir -p "$machine/bin" "$machine/root/lib/modules/6.1.0-99-amd64" "$machine/root/boot" \
        "$machine/root/bin" "$machine/lab"
    local tool
    for tool in dirname ls find sort tail mktemp rm awk mv cp basename cat grep sed tee truncate \
        strip; do
        link_tool "$machine/bin" "$tool"
    done
    stub "$machine/bin" qemu-system-x86_64 'exit 0'
    stub "$machine/bin" smartctl 'exit 0'
    stub "$machine/bin" cpio 'exit 0'
    stub "$machine/bin" modprobe 'echo "insmod /lib/modules/6.1.0-99-amd64/kernel/fs/fat/vfat.ko"'
    : >"$machine/root/boot/vmlinuz-6.1.0-99-amd64"
    stub "$machine/root/bin" busybox 'exit 0'
    # The lab's run.sh: a guest that ends well and prints the probe's summary.
    stub "$machine/lab" run.sh 'echo "lab probe: 7 passed, 0 failed"'
    stub "$machine" probe 'exit 0'
}

# name | what the case takes away (a shell command run in the machine's folder) | exit code | line
cases=(
    "no lab folder|rm -r lab|77|disk-lab-test: skipped: no lab folder at "
    "no qemu|rm bin/qemu-system-x86_64|77|skipped: qemu-system-x86_64 is not installed"
    "no probe|rm probe|77|disk-lab-test: skipped: no static lab probe was built"
    "no kernel folder|rm -r root/lib/modules|77|disk-lab-test: skipped: no guest kernel in "
    "an empty kernel folder|rmdir root/lib/modules/6.1.0-99-amd64|77|skipped: no guest kernel in "
    "no kernel image|rm root/boot/vmlinuz-6.1.0-99-amd64|77|skipped: no guest kernel: "
    "no busybox|rm root/bin/busybox|77|disk-lab-test: skipped: no "
    "no smartctl|rm bin/smartctl|77|disk-lab-test: skipped: smartctl is not installed"
    "no modprobe|rm bin/modprobe|77|disk-lab-test: skipped: modprobe is not installed"
    "no cpio|rm bin/cpio|77|disk-lab-test: skipped: cpio is not installed"
    "a kernel without FAT|stub bin modprobe 'exit 1'|77|the guest kernel 6.1.0-99-amd64 has no module vfat"
    "guests that print no summary|stub lab run.sh 'exit 0'|1|the probe printed no summary in output"
    "every piece there|:|0|disklab (large-output): 7 passed, 0 failed"
)

for entry in "${cases[@]}"; do
    IFS='|' read -r name change expected_code expected_line <<<"$entry"
    failures_before=$failures
    machine="$work/machine"
    make_machine "$machine"
    (cd "$machine" && eval "$change")
    output=$(cd "$machine" && PATH="$machine/bin" LAB_HOST_ROOT="$machine/root" TMPDIR="$work" \
        "$BASH" "$script" --run-only --lab "$machine/lab" --probe "$machine/probe" 2>&1)
    code=$?
    [ "$code" -eq "$expected_code" ] || fail "$name: exit code $code, expected $expected_code"
    grep -qF -- "$expected_line" <<<"$output" || fail "$name: no line \"$expected_line\""
    [ "$code" -eq 0 ] || [ -n "$output" ] || fail "$name: nothing printed"
    if [ "$failures" -gt "$failures_before" ]; then
        printf '%s\n' "$output" | sed 's/^/    /'
    fi
done

echo "disk-lab-test skips: ${#cases[@]} cases, $failures failed"
[ "$failures" -eq 0 ]
