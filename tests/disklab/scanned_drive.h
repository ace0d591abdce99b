// The drive scan's record of the guest's disk at a node (/dev/sdX), found as the programs find
// it: the PhysicalDrive name that resolves to the node, then the scan's record of that name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "disklib/discovery/disk_enumerator.h"
#include "disklib/discovery/hard_drive.h"
#include "platform/linux/device_names.h"

namespace disklab {

struct ScannedDrive {
    _HARD_DRIVE drive;       // empty devicePath: not listed
    std::string physical;    // the PhysicalDrive name of the node, or empty
    std::size_t listed = 0;  // the disks the scan listed
};

inline ScannedDrive ScanForNode(const std::string& node) {
    ScannedDrive found;
    for (int n = 0; n < 8 && found.physical.empty(); ++n) {
        const std::string name = "\\\\.\\PhysicalDrive" + std::to_string(n);
        const auto resolved = platform::linuxhost::ResolveDeviceName(name, "/sys", "");
        if (resolved.found && resolved.devicePath == node) found.physical = name;
    }
    std::vector<_HARD_DRIVE> drives;
    {
        DiskEnumerator enumerator;
        enumerator.DisableFirmwareFilter();
        enumerator.Scan(drives);
    }
    found.listed = drives.size();
    for (const _HARD_DRIVE& drive : drives)
        if (!found.physical.empty() && drive.physicalDrivePath == found.physical)
            found.drive = drive;
    return found;
}

}  // namespace disklab
