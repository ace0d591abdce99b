#!/bin/sh
# Runs inside the lab's third guest (run.sh --script), busybox sh: an ext4 volume on the USB disk,
# mounted (the drive scan lists disks only on a machine that has volumes, as every real one
# does), then the probe's checks on the 130 GiB SATA disk. Environment from run.sh: $TESTBIN
# $SD_SATA $SD_USB.

mke2fs -q "$SD_USB" || echo "lab-guest: mke2fs $SD_USB failed"
mkdir -p /mnt/v
mount -t ext4 "$SD_USB" /mnt/v || echo "lab-guest: mount $SD_USB failed"

"$TESTBIN" --large-disk --sata "$SD_SATA" --work /tmp/labprobe
rc=$?
umount /mnt/v 2>/dev/null
exit $rc
