#!/bin/sh
# Runs inside the lab's guest (run.sh --script), busybox sh. Gives the guest one mounted volume
# (the drive scan lists disks only on a machine that has volumes, as every real one does), saves
# what smartctl reads from the SATA disk, then runs the probe on both disks.
# Environment from run.sh: $TESTBIN $SD_SATA $SD_USB.

for module in $(cat /lab/lab-modules 2>/dev/null); do
    insmod "/lab/$module" 2>/dev/null || echo "lab-guest: insmod $module failed"
done

# A FAT volume over the whole USB disk (the probe never writes to it).
mkdosfs -n LABVOL "$SD_USB" >/dev/null 2>&1 || echo "lab-guest: mkdosfs $SD_USB failed"
mkdir -p /mnt/labvol
mount -t vfat "$SD_USB" /mnt/labvol || echo "lab-guest: mount $SD_USB failed"

smartctl -i "$SD_SATA" > /tmp/smartctl-i.txt 2>&1
smartctl -A -v N,raw48 "$SD_SATA" > /tmp/smartctl-A-raw48.txt 2>&1
echo "################ smartctl -A $SD_SATA"
smartctl -A "$SD_SATA" | sed -n '/^ID#/,/^$/p'
echo "################ smartctl -A -v N,raw48 $SD_SATA (what the probe compares)"
sed -n '/^ID#/,/^$/p' /tmp/smartctl-A-raw48.txt
echo "################ smartctl -i $SD_SATA"
sed -n '/^Device Model/,/^Rotation/p' /tmp/smartctl-i.txt

"$TESTBIN" --sata "$SD_SATA" --usb "$SD_USB" \
    --smartctl-attributes /tmp/smartctl-A-raw48.txt \
    --smartctl-information /tmp/smartctl-i.txt \
    --work /tmp/labprobe
rc=$?
umount /mnt/labvol 2>/dev/null
exit $rc
