// tests/machines/mixed.json: a disk on every route the drive layer takes, and the route values
// that reach each, for the tests that run one operation over all of them.
#pragma once

#include <string>

#include "disklib/drive/drive_route.h"
#include "platform/ioctl_blocks.h"
#include "platform/sim/sim_machine.h"

namespace testsupport::mixed {

inline constexpr int kSataDisk = 0;  // a Korvane SSD on SATA
inline constexpr int kUsbDisk = 1;   // a Korvane SSD behind a USB bridge that tunnels ATA
inline constexpr int kScsiDisk = 2;  // another brand's disk reported on a SCSI bus
inline constexpr int kRaidDisk = 3;  // a RAID member
inline constexpr int kIdeDisk = 4;   // a legacy IDE disk without 48-bit addressing

// One route: the disk it reaches and the route values that choose the transport.
struct Route {
    const char* name;
    int disk;
    int windowsRelease;
    int bridgeFlag, raidFlag, scsiFlag, bufferedFlag;
};

inline constexpr Route kAtaDirect{"AtaDirect", kSataDisk, 13, 0, 0, 0, 0};
inline constexpr Route kAtaBuffered{"AtaBuffered", kSataDisk, 13, 0, 0, 0, 1};
inline constexpr Route kIde{"Ide", kIdeDisk, 5, 0, 0, 0, 0};
inline constexpr Route kScsiDirect{"ScsiDirect", kUsbDisk, 13, 1, 0, 0, 0};
inline constexpr Route kScsiBuffered{"ScsiBuffered", kUsbDisk, 13, 1, 0, 0, 1};
inline constexpr Route kCmdIde{"CmdIde", kScsiDisk, 13, 0, 0, 1, 0};
inline constexpr Route kLsi{"Lsi", kRaidDisk, 13, 0, 1, 0, 0};

inline std::string DevicePath(const Route& route) {
    return "\\\\.\\PhysicalDrive" + std::to_string(route.disk);
}

// The disk's SCSI address as the storage driver reports it.
inline platform::SCSI_ADDRESS AddressOf(const platform::sim::SimMachine& machine,
                                        const Route& route) {
    const auto& config = machine.Disk(route.disk)->Config().scsiAddress;
    return {8, config.port, config.path, config.target, config.lun};
}

// The route values of an operation on the route's disk, with a 60-second timeout; `address`
// must outlive the route.
inline DriveRoute MakeRoute(const Route& route, const platform::SCSI_ADDRESS& address) {
    DriveRoute values;
    values.devicePath = DevicePath(route);
    values.windowsRelease = route.windowsRelease;
    values.bridgeFlag = route.bridgeFlag;
    values.raidFlag = route.raidFlag;
    values.scsiFlag = route.scsiFlag;
    values.bufferedFlag = route.bufferedFlag;
    values.scsiAddress = &address;
    values.timeoutSeconds = 60;
    return values;
}

}  // namespace testsupport::mixed
