// The route values every drive operation carries, and how they follow from a discovered drive.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ioctl_blocks.h"

struct _HARD_DRIVE;

struct DriveRoute {
    std::string devicePath;
    int raidFlag = 0;        // behind a RAID controller: "LSILOGIC" miniport
    int bridgeFlag = 0;      // USB or SAS bridge: SAT command blocks through SCSI pass-through
    int windowsRelease = 0;  // below 6 the IDE pass-through is used
    const platform::SCSI_ADDRESS* scsiAddress = nullptr;
    int directPortFlag = 0;  // legacy port access; never set
    int scsiFlag = 0;        // reported on a SCSI bus: "CMD_IDE " miniport
    int bufferedFlag = 0;    // buffered pass-through; never set
    int timeoutSeconds = 0;  // below 1 means 60
    std::uint8_t isMaster = 0;
    int controlPort = 0;
    int commandPort = 0;
    std::uint8_t* taskFileOut = nullptr;          // 8 bytes, may be null
    std::uint8_t* previousTaskFileOut = nullptr;  // 8 bytes, may be null
};

DriveRoute MakeDriveRoute(const _HARD_DRIVE& drive, int timeoutSeconds, bool acceptIscsi);
