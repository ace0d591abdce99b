// The system's device names on this machine: "\\.\PhysicalDriveN" is the N-th whole disk of
// sysfs, "\\.\X:" a mounted block-device volume, "/dev/..." a device node as it is. Everything
// here reads only the sysfs tree and the mount table text it is given, so that a fake tree in a
// temporary folder stands for the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::linuxhost {

// The whole disks under `<sysRoot>/block`, in PhysicalDrive order: SCSI/SATA/USB disks (sd*),
// old IDE disks (hd*), virtio and Xen disks (vd*, xvd*), then NVMe namespaces (nvme<c>n<n>);
// within a kind by the kernel's naming order (sda .. sdz, sdaa ..; nvme0n1, nvme0n2, nvme1n1).
// Loop, RAM, zram, device-mapper, md, optical, floppy, MMC and network block devices are no
// physical drives and are left out, as are hidden devices.
std::vector<std::string> ListWholeDisks(const std::string& sysRoot);

// One drive letter of a mounted block-device volume.
struct VolumeLetter {
    char letter = 0;         // 'C' .. 'Z'
    std::string source;      // the mount source, a device node ("/dev/sda2")
    std::string majorMinor;  // "8:2" as the mount table gives it
    std::string mountPoint;  // where the volume's root is mounted
};

// Letters for the block-device volumes of a /proc/self/mountinfo text: "C:" for the volume that
// holds "/", then every other volume in mount order, one letter per volume however often it is
// mounted. Loop, RAM and zram devices get none. When "/" lies on no block device, the letters
// start at "C:" with the first block-device volume. At most 24 letters (C to Z).
std::vector<VolumeLetter> AssignDriveLetters(std::string_view mountinfo);

// Undoes the octal escapes of a mount table field ("\040" for a blank).
std::string UnescapeMountField(std::string_view field);

// The outcome of resolving a system device name.
struct ResolvedName {
    bool found = false;
    std::string devicePath;    // the device node to open
    std::string fallbackPath;  // tried when devicePath does not exist ("/dev/block/8:2")
};

// True for a volume name "\\.\X:" (or "\\?\X:"), whose resolution needs the mount table.
bool IsVolumeName(std::string_view name);

// Resolves "\\.\PhysicalDriveN", "\\.\X:" (also with the "\\?\" prefix, case-insensitive) and
// "/dev/..." (as it is). `mountinfo` is consulted only for volume names.
ResolvedName ResolveDeviceName(const std::string& name, const std::string& sysRoot,
                               std::string_view mountinfo);

}  // namespace platform::linuxhost
