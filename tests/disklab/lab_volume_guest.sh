#!/bin/sh
# Runs inside the lab's second guest (run.sh --script), busybox sh: one partition over the whole
# SATA disk with an ext4 volume on it, mounted as a desktop's disk is, then the probe's
# diagnostic-scan checks on that disk. Environment from run.sh: $TESTBIN $SD_SATA.

printf 'n\np\n1\n\n\nw\n' | fdisk "$SD_SATA" >/dev/null 2>&1
part="${SD_SATA}1"
[ -b "$part" ] || mdev -s 2>/dev/null
[ -b "$part" ] || echo "lab-guest: no partition $part after fdisk"
mke2fs -q "$part" || echo "lab-guest: mke2fs $part failed"
mkdir -p /mnt/v
mount -t ext4 "$part" /mnt/v || echo "lab-guest: mount $part failed"

"$TESTBIN" --volume-scan --sata "$SD_SATA" --mount /mnt/v --work /tmp/labprobe
rc=$?
umount /mnt/v 2>/dev/null
exit $rc
