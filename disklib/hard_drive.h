// One discovered disk. Holds what the route of its commands is made from; the discovery fills
// the rest of the record.
#pragma once

#include <cstdint>
#include <string>

#include "disklib/identify_record.h"
#include "platform/ioctl_blocks.h"

struct _HARD_DRIVE {
    int windowsRelease = 0;
    int productCode = 255;
    std::string devicePath;
    std::string physicalDrivePath;
    std::string busText;
    platform::SCSI_ADDRESS scsiAddress{};
    std::int64_t commandPort = 0;
    std::int64_t controlPort = 0;
    std::uint8_t isMaster = 0;
    std::uint8_t taskFileOut[8] = {};
    std::uint8_t previousTaskFileOut[8] = {};
    _IDENTIFY identify;
};
