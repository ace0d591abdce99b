// One discovered disk. Holds what the route of its commands is made from; the discovery fills
// the rest of the record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disklib/discovery/device_records.h"
#include "disklib/discovery/usb_device.h"
#include "disklib/drive/identify_record.h"
#include "platform/ioctl_blocks.h"

// One logical drive: a volume root and the physical drive that holds it.
struct _DRIVE_NAME_LETTER {
    std::string physicalDrivePath;  // "\\.\PhysicalDrive" and the disk's number
    std::string driveRoot;          // "C:\"
    std::int32_t driveType = 0;     // 2 removable, 3 fixed, 6 RAM disk
};

struct _HARD_DRIVE {
    std::uint8_t sataPort = 0;  // the title shows an AHCI port or a legacy channel of SAS/SATA
    int windowsRelease = 0;
    std::string osFullName;
    std::string osName;
    std::string osArchitecture;
    int productCode = 255;
    std::int32_t isSolidState = 1;  // low byte: the identified solid-state flag
    // The parent devnode: controller, IDE channel or USB storage device.
    std::uint32_t parentDevInst = 0;
    std::string parentName;
    std::string parentInstanceId;
    std::string controllerPath;
    std::string parentService;
    std::string parentClass;
    std::string parentEnumerator;
    std::vector<_DEVICE_PROPERTIES> parentProperties;
    platform::SCSI_ADDRESS controllerScsiAddress{};
    std::uint8_t parentUiNumberValid = 0;
    std::int32_t parentUiNumber = 0;
    std::uint8_t parentAddressValid = 0;
    std::int32_t parentAddress = 0;
    // The USB device the disk hangs on (a copy of the flat list's entry), for a USB disk.
    _USBDEVICE usbBridge;
    std::string parentLocation;
    std::string parentDescription;
    std::int16_t controllerPortNumber = 0;  // 9 each when the address cannot be read
    std::int16_t controllerPathId = 0;
    std::int16_t controllerTargetId = 0;
    std::int16_t controllerLun = 0;
    // The disk's own devnode.
    std::uint32_t childDevInst = 0;
    std::string childName;
    std::string childInstanceId;
    std::string devicePath;
    std::string childEnumerator;
    std::vector<_DEVICE_PROPERTIES> childProperties;
    std::string physicalDrivePath;
    std::string busText;
    std::string friendlyName;
    // Identification texts, "NA" when identification failed.
    std::string modelNumber;
    std::string serialNumber;
    std::string vendorId;
    std::string productId;
    std::string firmwareRevision;
    std::string firmwareVersion;
    std::string vuFirmware;
    std::string descriptorRevision;
    std::string descriptorSerial;
    std::string eepromWwn;
    std::string controllerService;
    std::string controllerDescription;
    std::string busLabel;
    std::string portKind;
    std::string portLabel;
    std::int16_t scsiPort = 0;  // 9 each when the address cannot be read
    std::int16_t scsiPathId = 0;
    std::int16_t scsiTargetId = 0;
    std::int16_t scsiLun = 0;
    std::uint8_t removableMedia = 0;
    std::uint8_t childAddressValid = 0;
    std::int32_t childAddress = 0;
    std::vector<std::string> driveRoots;
    platform::SCSI_ADDRESS scsiAddress{};
    std::string childLocation;
    std::string childDescription;
    std::uint8_t childUiNumberValid = 0;
    std::int32_t childUiNumber = 0;
    // The legacy IDE channel.
    std::uint8_t channel = 0;
    std::uint8_t channelKnown = 0;
    std::uint8_t channelUiNumber = 0;
    std::uint8_t legacyPortsFound = 0;
    std::int64_t commandPort = 0;
    std::int64_t controlPort = 0;
    std::uint8_t controlPortLength = 0;
    std::uint8_t memoryWindowFound = 0;
    std::int64_t memoryWindowBase = 0;
    std::int64_t memoryWindowLength = 0;
    std::uint8_t isMaster = 0;
    std::uint8_t systemDisk = 0;
    std::string eepromSerial;
    std::string pcbaNumber;
    std::int64_t capacityBytes = 0;
    std::uint8_t brandHit = 0;
    std::int32_t capacityClass = -1;
    std::string addressText;  // the sort key of the drive list
    std::string monitorTitle;
    std::string displayTitle;
    std::uint8_t taskFileOut[8] = {};
    std::uint8_t previousTaskFileOut[8] = {};
    _IDENTIFY identify;
};
