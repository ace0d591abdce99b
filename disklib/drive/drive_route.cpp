// How the route of a discovered drive follows from its record.
#include "disklib/drive/drive_route.h"

#include <cstdint>

#include "disklib/discovery/hard_drive.h"

namespace {

int LowThirtyTwoBits(std::int64_t port) {
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(port)));
}

}  // namespace

DriveRoute MakeDriveRoute(const _HARD_DRIVE& drive, int timeoutSeconds, bool acceptIscsi) {
    DriveRoute route;
    route.devicePath = drive.devicePath;
    route.windowsRelease = drive.windowsRelease;
    route.scsiAddress = &drive.scsiAddress;
    route.isMaster = drive.isMaster;
    route.commandPort = LowThirtyTwoBits(drive.commandPort);
    route.controlPort = LowThirtyTwoBits(drive.controlPort);
    // The commands write the returned registers back into the drive's own record; the record is
    // only viewed as const here, the drive lists that own it are not.
    _HARD_DRIVE& record = const_cast<_HARD_DRIVE&>(drive);
    route.taskFileOut = record.taskFileOut;
    route.previousTaskFileOut = record.previousTaskFileOut;
    route.directPortFlag = 0;
    route.bufferedFlag = 0;
    route.timeoutSeconds = timeoutSeconds;

    // Whole-text, case-sensitive comparisons: a bus called "USB3" or "scsi" selects nothing.
    const std::string& bus = drive.busText;
    if (bus == "USB" || bus == "SAS") {
        route.bridgeFlag = 1;
    } else if (bus == "SCSI" || (acceptIscsi && bus == "iSCSI")) {
        route.scsiFlag = 1;
    } else if (bus == "RAID") {
        route.raidFlag = 1;
    }
    return route;
}
