#!/usr/bin/env bash
# The emulated-disk check: boots the lab's qemu guest (../shared/disk-lab) with a SATA disk that
# carries a brand identity and a USB disk beside it, and runs the static probe of tests/disklab
# inside it, on the guest's real /dev/sdX devices.
#   scripts/disk-lab-test.sh            installs what is missing (Debian 12), builds the probe,
#                                       runs it
#   scripts/disk-lab-test.sh --install-only
#                                       installs what is missing and stops (CI, while it builds)
#   scripts/disk-lab-test.sh --run-only --lab DIR --probe FILE
#                                       runs a probe already built (the CTest test "disklab");
#                                       exits 77 (skipped) when the lab cannot run on this machine
# BUILD_DIR chooses the build folder (default: build when it is configured, else build-lab).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
skip_code=77

lab="$root/../shared/disk-lab"
probe=""
run_only=0
install_only=0
while [ $# -gt 0 ]; do
    case "$1" in
        --run-only) run_only=1; shift ;;
        --install-only) install_only=1; shift ;;
        --lab) lab=$2; shift 2 ;;
        --probe) probe=$2; shift 2 ;;
        *) echo "disk-lab-test: unknown option $1" >&2; exit 2 ;;
    esac
done

# The identity qemu gives the SATA disk; tests/disklab/lab_probe.cpp expects the same values.
model="KORVANE SSD 64GB"
serial="K64LAB0001"
ide_opts="ver=W1X00100,wwn=0x5002538a1b2c3d4e,rotation_rate=1"

lab_packages=(qemu-system-x86 linux-image-amd64 busybox-static cpio kmod gcc libc6-dev
              smartmontools hdparm sg3-utils)

install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    # The guest boots from an initramfs of its own: building the host's (minutes) is skipped.
    $sudo env DEBIAN_FRONTEND=noninteractive INITRD=No apt-get install -y "${missing[@]}"
}

skip() {
    echo "disk-lab-test: skipped: $*"
    exit "$skip_code"
}

if [ "$install_only" -eq 1 ]; then
    install_missing "${lab_packages[@]}"
    exit 0
fi
if [ "$run_only" -eq 0 ]; then
    install_missing "${lab_packages[@]}"
    "$root/scripts/install-deps.sh"
    build_dir=${BUILD_DIR:-}
    if [ -z "$build_dir" ]; then
        if [ -f "$root/build/CMakeCache.txt" ]; then build_dir="$root/build"; else build_dir="$root/build-lab"; fi
    fi
    if [ ! -f "$build_dir/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTARVOLIN_BUILD_PROGRAMS=OFF -DTARVOLIN_BUILD_BENCH=OFF
    fi
    cmake --build "$build_dir" --target tarvolin_lab_probe
    probe="$build_dir/tests/disklab/tarvolin_lab_probe"
fi

# What the lab needs on this machine; without it the check cannot run here. Each missing piece is
# a skip that names it, never a failure: a fresh machine has no kernel in /lib/modules until the
# lab's packages are installed. LAB_HOST_ROOT (/ by default; the tests of this script name
# another folder) is where the guest's kernel, its modules and busybox are looked for.
host_root=${LAB_HOST_ROOT:-}
host_root=${host_root%/}
[ -x "$lab/run.sh" ] || skip "no lab folder at $lab"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
[ -n "$probe" ] && [ -x "$probe" ] || skip "no static lab probe was built"
modules_dir="$host_root/lib/modules"
kernel_version=$(find "$modules_dir" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null | sort -V |
                 tail -n 1 || true)
[ -n "$kernel_version" ] || skip "no guest kernel in $modules_dir (package linux-image-amd64)"
kernel="$host_root/boot/vmlinuz-$kernel_version"
[ -r "$kernel" ] || skip "no guest kernel: $kernel is missing (package linux-image-amd64)"
[ -x "$host_root/bin/busybox" ] || skip "no $host_root/bin/busybox (package busybox-static)"
command -v smartctl >/dev/null || skip "smartctl is not installed (package smartmontools)"
command -v modprobe >/dev/null || skip "modprobe is not installed (package kmod)"
command -v cpio >/dev/null || skip "cpio is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-disklab.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The guest gets a FAT volume on the USB disk: the modules for it, in load order.
extras=()
: > "$work/module-paths"
for module in vfat nls_cp437 nls_ascii nls_utf8; do
    modprobe -d "$host_root/" -S "$kernel_version" --show-depends "$module" > "$work/depends" \
        2>/dev/null || skip "the guest kernel $kernel_version has no module $module"
    awk '$1 == "insmod" { print $2 }' "$work/depends" >> "$work/module-paths"
done
awk '!seen[$0]++' "$work/module-paths" > "$work/module-paths.unique"
mv "$work/module-paths.unique" "$work/module-paths"
while read -r module; do
    extras+=(-x "$module")
    basename "$module" >> "$work/lab-modules"
done < "$work/module-paths"
[ -f "$work/lab-modules" ] || : > "$work/lab-modules"
extras+=(-x "$work/lab-modules")

# Without its debug sections the probe boots in a far smaller initramfs.
cp "$probe" "$work/tarvolin_lab_probe"
strip "$work/tarvolin_lab_probe" 2>/dev/null || true

echo "disk-lab-test: probe $probe, lab $lab"

# One guest with the brand identity on its SATA disk, running the probe through a guest script;
# its output goes to $work/<name> and its exit code is the guest's.
guest() {
    local name=$1
    shift
    LAB_WORK="$work/lab" "$lab/run.sh" --snapshot --model "$model" --serial "$serial" \
        --ide-opts "$ide_opts" -b "$work/tarvolin_lab_probe" "$@" 2>&1 | tee "$work/$name"
    return "${PIPESTATUS[0]}"
}

set +e
guest output --tools -T both --timeout 240 -s "$root/tests/disklab/lab_guest.sh" "${extras[@]}"
rc=$?

# A second guest whose SATA disk (1 GiB) gets one partition with a mounted ext4 volume: the
# diagnostic scan's write half needs a volume to put "Test.tmp" on.
truncate -s 1G "$work/volume.img"
guest volume-output -T sata --timeout 300 --modules ext4 -d "$work/volume.img" \
    -s "$root/tests/disklab/lab_volume_guest.sh"
volume_rc=$?

# A third guest whose SATA disk (130 GiB, a sparse image; the guest's writes stay in qemu's
# snapshot) lies beyond the 2^28 sectors that 28-bit commands reach; its USB disk carries the
# mounted volume that the drive scan needs.
truncate -s 130G "$work/large.img"
guest large-output -T both --timeout 240 --modules ext4 -d "$work/large.img" \
    -s "$root/tests/disklab/lab_large_guest.sh"
large_rc=$?
set -e

status=0
for part in output volume-output large-output; do
    summary=$(grep -a '^lab probe: ' "$work/$part" 2>/dev/null | tail -n 1 | sed 's/^lab probe: //' ||
              true)
    if [ -n "$summary" ]; then
        echo "disklab ($part): $summary"
    else
        echo "disk-lab-test: the probe printed no summary in $part"
        status=1
    fi
done
# A lab that failed on its own (timeout, no marker) must not read as a skip.
if [ "$rc" -ne 0 ] || [ "$volume_rc" -ne 0 ] || [ "$large_rc" -ne 0 ]; then status=1; fi
exit "$status"
