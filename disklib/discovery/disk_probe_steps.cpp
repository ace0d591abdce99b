// The sections of the disk probe, in the order ProbeDisk runs them.
#include <algorithm>
#include <cinttypes>
#include <string_view>
#include <utility>
#include <vector>

#include "disklib/discovery/discovery_text.h"
#include "disklib/discovery/disk_enumerator.h"
#include "disklib/discovery/product_code.h"
#include "platform/platform.h"

namespace {

using discoverytext::Contains;
using discoverytext::Format;
using discoverytext::Trim;
using discoverytext::TrimmedView;
using discoverytext::TrimUpper;
using discoverytext::Upper;

// Marks an identification or firmware text that could not be had. Later steps compare with it
// exactly, to fall back on other texts and to keep the marker itself from being decoded.
constexpr const char* kNotAvailable = "NA";
// Has the shape of AddressTextOf and equals its result for an address read as all nines, so both
// kinds of unread address sort together.
constexpr const char* kUnreadAddressText = "9-9-9-9";
// Keeps the column layout of a normal display title, for when building one throws.
constexpr const char* kFailedDisplayTitle = "XXXX  [----/--]  Unknown Unknown";
constexpr const char* kZeroWorldWideName = "0000000000000000";

// The vendor query of the firmware text, and the time the drive is given to answer it.
constexpr std::uint8_t kFirmwareQuery = 0x0A;
constexpr std::uint8_t kFirmwareQuerySelector = 0x07;
constexpr std::uint32_t kFirmwareReplyBytes = 512;
constexpr int kFirmwareQuerySeconds = 10;

// The EEPROM read's second command and the platform whose table layout the probe reads.
constexpr std::uint8_t kEepromFeature = 1;
constexpr std::uint8_t kEepromCount = 0;
constexpr int kEepromPlatformCode = 22;

std::string LocalTimeText() {
    const platform::SYSTEMTIME now = platform::GetLocalTime();
    return Format("%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
}

// The bus name of a storage device descriptor's bus type, before any refinement.
std::string BusNameOfType(std::uint32_t busType) {
    // "Unknown" is more than a label: SetBusAndAddress drops a disk that still has it. A bus type
    // without a case here, such as NVMe, stays listed only if RefineBusName gives it another name
    // first.
    switch (busType) {
        case platform::BusTypeScsi:
            return "SCSI";
        case platform::BusTypeAtapi:
            return "ATAPI";
        case platform::BusTypeAta:
            return "ATA";
        case platform::BusType1394:
            return "1394";
        case platform::BusTypeSsa:
            return "SSA";
        case platform::BusTypeFibre:
            return "FIBRE";
        case platform::BusTypeUsb:
            return "USB";
        case platform::BusTypeRAID:
            return "RAID";
        case platform::BusTypeiScsi:
            return "iSCSI";
        case platform::BusTypeSas:
            return "SAS";
        case platform::BusTypeSata:
            return "SATA";
        case platform::BusTypeSd:
            return "SD";
        case platform::BusTypeMmc:
            return "MMC";
        case platform::BusTypeMax:
            return "MAX";
        case platform::BusTypeMaxReserved:
            return "MAX_RESERVED";
        default:
            return "Unknown";
    }
}

// Port, target, lun and path of the disk's SCSI address.
std::string AddressTextOf(const _HARD_DRIVE& drive) {
    // Port 2, target 1, lun 0 and path 0 give "2-1-0-0". The list is sorted by this text and not
    // by the numbers, so "10-0-0-0" comes before "2-0-0-0".
    return IntToText(drive.scsiPort) + "-" + IntToText(drive.scsiTargetId) + "-" +
           IntToText(drive.scsiLun) + "-" + IntToText(drive.scsiPathId);
}

void ReadDiskScsiAddress(_HARD_DRIVE& drive) {
    // The four numbers are references of one type, passed as path, lun, target, port. Swapping two
    // of them would still compile and would put wrong numbers into the address text.
    DiskEnumerator::GetScsiAddress(drive.devicePath, drive.scsiAddress, drive.scsiPathId,
                                   drive.scsiLun, drive.scsiTargetId, drive.scsiPort);
}

// Sets all six texts together, so a failed identification leaves no mixture of read and unread
// fields.
void SetIdentificationNotAvailable(_HARD_DRIVE& drive) {
    drive.modelNumber = drive.serialNumber = drive.productId = drive.vendorId =
        drive.firmwareRevision = drive.firmwareVersion = kNotAvailable;
}

}  // namespace

// Leaves its results in members that the next call overwrites. ProbeDisk decodes twice, so what is
// needed from the first call must be saved before the second.
void DiskEnumerator::Decode(const std::string& text) {
    firmwareText = text;
    decodedProductCode = DecodeProductCode(Trim(firmwareText), decodedKind);
}

// Steps 1 to 3: a disk whose interface path is listed already gets one log line and no record.
bool DiskEnumerator::IsDuplicatePath(ProbeState& state) {
    // Used only in the log line of a duplicate.
    state.startTime = LocalTimeText();
    try {
        if (state.child != nullptr)
            state.pathText = DiskInterfacePath(PropertyOf(*state.child, kPropInstanceId).value);
    } catch (...) {
        // The words then stand in for the path in the lookup, and the probe goes on when they are
        // not listed.
        state.pathText = "Get Device Path Exception";
    }
    // Only the sizes are compared. After Scan empties a list of 5 disks, listedPathsOf is still 5
    // against a size of 0, so the first probe clears the old paths.
    if (listedPathsOf != driveList.size()) {
        listedPaths.clear();
        for (const _HARD_DRIVE& listed : driveList)
            listedPaths.emplace(TrimmedView(listed.devicePath));
        listedPathsOf = driveList.size();
    }
    // Both sides are trimmed but keep their case, so paths that differ only in letter case count
    // as different disks.
    if (listedPaths.count(std::string(TrimmedView(state.pathText))) == 0) return false;
    WriteEventLine(state.startTime + " : ", state.pathText);
    return true;
}

// Steps 4 to 6.
void DiskEnumerator::TakeParentFacts(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    // Must come before the first field is filled, since it replaces the whole record.
    ResetDrive(drive);
    drive.windowsRelease = windowsRelease;
    drive.osFullName = osFullName;
    drive.osName = osName;
    drive.osArchitecture = osArchitecture;

    const _DEVICE_NODE& parent = state.parent;
    drive.parentDevInst = parent.devInst;
    drive.parentName = parent.nodeName;
    drive.parentInstanceId = PropertyOf(parent, kPropInstanceId).value;
    drive.parentService = PropertyOf(parent, kPropService).value;
    drive.parentClass = PropertyOf(parent, kPropClass).value;
    drive.parentEnumerator = PropertyOf(parent, kPropEnumerator).value;
    drive.parentLocation = PropertyOf(parent, kPropLocation).value;
    drive.parentDescription = PropertyOf(parent, kPropDescription).value;
    drive.parentProperties = parent.properties;
    const _DEVICE_PROPERTIES& address = PropertyOf(parent, kPropAddress);
    // The valid flag tells a real address 0 from a missing one. The channel keeps only the low
    // byte of the address: 1 stays 1, and 257 would also become 1.
    if (address.isValid == 1) {
        drive.parentAddressValid = 1;
        drive.parentAddress = NumberOf(address);
        drive.channel = static_cast<std::uint8_t>(drive.parentAddress);
    } else {
        drive.channel = 0;
    }
    const _DEVICE_PROPERTIES& uiNumber = PropertyOf(parent, kPropUiNumber);
    if (uiNumber.isValid == 1) {
        drive.parentUiNumberValid = 1;
        drive.parentUiNumber = NumberOf(uiNumber);
    }
}

// Steps 7 and 8: an LSI MegaRAID controller answers on its storage-port interface, any other on
// its controller class interface.
void DiskEnumerator::LocateController(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    // Class and service are upper-cased before the test, so "SCSIAdapter" and "megasas" match. The
    // instance id is compared as it stands, so its vendor and device parts must be in capitals.
    const bool megaRaid = TrimUpper(drive.parentClass) == "SCSIADAPTER" &&
                          Contains(Upper(drive.parentService), "MEGASAS") &&
                          Contains(drive.parentInstanceId, "VEN_1000") &&
                          (Contains(drive.parentInstanceId, "DEV_0079") ||
                           Contains(drive.parentInstanceId, "DEV_005B"));
    drive.controllerPath = megaRaid ? StoragePortInterfacePath(drive.parentInstanceId)
                                    : ControllerClassPath(drive.parentInstanceId);
    // The returned value is not needed, since a path that cannot be opened shows as nines. Later
    // steps may replace controllerPath, but they do not read the controller's address again.
    GetScsiAddress(drive.controllerPath, drive.controllerScsiAddress, drive.controllerPathId,
                   drive.controllerLun, drive.controllerTargetId, drive.controllerPortNumber);
}

// Step 9.
void DiskEnumerator::TakeDiskFacts(ProbeState& state) {
    // Without a child the disk's fields keep the start values of ResetDrive.
    if (state.child == nullptr) return;
    const _DEVICE_NODE& child = *state.child;
    _HARD_DRIVE& drive = state.drive;
    drive.childDevInst = child.devInst;
    drive.childName = child.nodeName;
    drive.childInstanceId = PropertyOf(child, kPropInstanceId).value;
    // This is the path InsertSorted adds to the listed paths and the later drive commands use.
    drive.devicePath = DiskInterfacePath(drive.childInstanceId);
    drive.childEnumerator = PropertyOf(child, kPropEnumerator).value;
    drive.friendlyName = PropertyOf(child, kPropFriendlyName).value;
    drive.childProperties = child.properties;
    const _DEVICE_PROPERTIES& address = PropertyOf(child, kPropAddress);
    if (address.isValid == 1) {
        drive.childAddressValid = 1;
        drive.childAddress = NumberOf(address);
    }
    const _DEVICE_PROPERTIES& uiNumber = PropertyOf(child, kPropUiNumber);
    if (uiNumber.isValid == 1) {
        drive.childUiNumberValid = 1;
        drive.childUiNumber = NumberOf(uiNumber);
    }
    // The start value handed on with the record to the legacy channel detection; SetDisplayTitle
    // later shows 1 as "A0" and other values as "B0".
    drive.isMaster = 1;
    drive.childLocation = PropertyOf(child, kPropLocation).value;
    drive.childDescription = PropertyOf(child, kPropDescription).value;
}

// Steps 10 to 12: the disk's number and volumes; a removable volume drops the disk.
bool DiskEnumerator::FindDriveRoots(ProbeState& state) {
    // The letters are listed afresh for each disk. A machine without a usable letter yields no
    // disks, whereas a disk without letters of its own stays, with empty driveRoots.
    if (!ListDriveLetters() || driveLetterList.empty()) return false;
    _HARD_DRIVE& drive = state.drive;
    PhysicalDrivePathOf(drive.physicalDrivePath, drive.devicePath);
    if (drive.physicalDrivePath.empty()) return false;

    drive.driveRoots.clear();
    bool holdsSystemRoot = false;
    for (const _DRIVE_NAME_LETTER& letter : driveLetterList) {
        if (letter.physicalDrivePath != drive.physicalDrivePath) continue;
        // Both texts are roots of the form "C:\", so they can be compared as they are.
        if (letter.driveRoot == systemRoot) holdsSystemRoot = true;
        // One removable volume is enough to drop the whole disk, even after other roots of it were
        // collected.
        if (skipRemovable == 1 && letter.driveType == static_cast<int>(platform::DRIVE_REMOVABLE))
            return false;
        drive.driveRoots.push_back(letter.driveRoot);
    }
    drive.systemDisk = holdsSystemRoot ? 1 : 0;
    return true;
}

// Step 13: the storage device descriptor; removable media drops the disk.
bool DiskEnumerator::ReadStorageDescriptor(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    const platform::HANDLE disk = platform::CreateFile(
        drive.physicalDrivePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
        platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    // The disk is kept. Its bus name is still empty, which is not "Unknown", so SetBusAndAddress
    // does not drop it for that.
    if (disk == platform::INVALID_HANDLE_VALUE) return true;

    state.descriptorRead = QueryStorageDescriptor(disk, state.descriptor);
    if (state.descriptorRead) {
        const std::uint32_t busType = state.descriptor.Header().BusType;
        state.busName = BusNameOfType(busType);
        // RefineBusName leaves "RAID-Intel" alone just as it does "RAID".
        if (busType == platform::BusTypeRAID &&
            PropertyOf(state.parent, kPropManufacturer).value == "Intel")
            state.busName = "RAID-Intel";
        // A first correction that RefineBusName may change again. A SATA disk enumerated by "SCSI"
        // becomes "SAS" here; under a controller of class HDC, with VEN_ATA in its instance id, it
        // then ends as "ATA".
        if (busType == platform::BusTypeSata) {
            if (drive.parentService == "SI3124")
                state.busName = "SCSI";
            else if (drive.childEnumerator == "SCSI")
                state.busName = "SAS";
        }
    } else {
        // SetBusAndAddress sets the bus text again. The address text written here remains for a
        // disk behind USB storage that has no match in the USB list.
        drive.busText = "Unknown";
        drive.controllerPath = ControllerClassPath(drive.parentInstanceId);
        ReadDiskScsiAddress(drive);
        drive.addressText = AddressTextOf(drive);
    }
    platform::CloseHandle(disk);

    // An unread descriptor counts as fixed media, so a failed query alone does not drop the disk.
    drive.removableMedia = state.descriptorRead ? state.descriptor.Header().RemovableMedia : 0;
    return !(skipRemovable == 1 && drive.removableMedia == 1);
}

// Step 14: what the controller's class says about the bus of disks named by a SCSI port driver.
void DiskEnumerator::RefineBusName(ProbeState& state) {
    const _HARD_DRIVE& drive = state.drive;
    const std::string parentClass = TrimUpper(drive.parentClass);
    // SAS and the two RAID names are kept; every other name, "Unknown" included, becomes "SCSI"
    // for the SI3124 service and "SAS" for the rest. This is how an NVMe disk enumerated by "SCSI"
    // under such a controller stays listed.
    if (parentClass == "SCSIADAPTER" && drive.childEnumerator == "SCSI") {
        if (state.busName != "SAS" && state.busName != "RAID" && state.busName != "RAID-Intel")
            state.busName = drive.parentService == "SI3124" ? "SCSI" : "SAS";
    } else if (parentClass == "HDC" && drive.childEnumerator == "SCSI") {
        // Windows puts VEN_ATA into the instance id of an ATA disk that is presented through a
        // SCSI port driver.
        state.busName = Contains(Upper(drive.childInstanceId), "VEN_ATA") ? "ATA" : "SAS";
    }
}

// Step 15.
void DiskEnumerator::TakeDescriptorTexts(ProbeState& state) {
    try {
        if (!state.descriptorRead) return;
        const platform::STORAGE_DEVICE_DESCRIPTOR header = state.descriptor.Header();
        // TextAt returns an empty text for a missing offset, and the added blank is trimmed away
        // again, so an absent revision or serial number ends up empty.
        state.drive.descriptorRevision =
            Trim(" " + state.descriptor.TextAt(header.ProductRevisionOffset));
        state.drive.descriptorSerial =
            Trim(" " + state.descriptor.TextAt(header.SerialNumberOffset));
    } catch (...) {
        // The texts stay as far as they got.
    }
}

// Steps 16 to 18: unknown buses are dropped; a disk behind USB storage takes the port path of
// its USB device as its address, any other disk its SCSI address.
bool DiskEnumerator::SetBusAndAddress(ProbeState& state) {
    // Must run after RefineBusName, which can still give an unknown type a usable name.
    if (Trim(state.busName) == "Unknown") return false;
    _HARD_DRIVE& drive = state.drive;
    if (TrimUpper(drive.parentService) == "USBSTOR") {
        if (skipUsbDisks == 1) return false;
        drive.busText = "USB";
        drive.controllerPath = UsbDeviceInterfacePath(drive.parentInstanceId);
        // An unread driver key must not match the root hubs, whose keys are empty.
        const std::string& driverKey = PropertyOf(state.parent, kPropDriver).value;
        // usbDevices and usbPortTexts run in parallel, so one index finds both the device and its
        // port path. The first device with the parent's driver key is taken.
        for (std::size_t i = 0; !driverKey.empty() && i < usbDevices.size(); ++i) {
            if (usbDevices[i].driverKey != driverKey) continue;
            drive.usbBridge = usbDevices[i];
            if (i < usbPortTexts.size()) drive.addressText = usbPortTexts[i];
            break;
        }
    } else {
        // Reached by USB disks whose parent service is not USBSTOR; these are addressed through
        // SCSI like any other disk.
        if (Trim(state.busName) == "USB" && skipUsbDisks == 1) return false;
        drive.busText = state.busName;
        ReadDiskScsiAddress(drive);
        drive.addressText = AddressTextOf(drive);
    }
    // Only the USB branch can leave the text empty, when no device matched or its port text is
    // empty or missing; AddressTextOf gives at least the three dashes.
    if (drive.addressText.empty()) drive.addressText = kUnreadAddressText;
    return true;
}

// Step 19.
void DiskEnumerator::SetDescriptorMonitorTitle(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    // A provisional title from the system's own texts, kept when the drive cannot be identified.
    // Without a revision the " - " is left out too.
    drive.monitorTitle =
        drive.descriptorRevision.empty()
            ? Format("%s : %s [%s]", drive.addressText.c_str(), drive.friendlyName.c_str(),
                     drive.busText.c_str())
            : Format("%s : %s - %s [%s]", drive.addressText.c_str(), drive.friendlyName.c_str(),
                     drive.descriptorRevision.c_str(), drive.busText.c_str());
}

// Step 20.
void DiskEnumerator::FindLegacyChannel(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    // Cleared before detection, so that whatever is set afterwards comes from this disk's own
    // channel. SetDisplayTitle relies on legacyPortsFound to decide whether to show a port
    // address.
    drive.channelKnown = drive.channelUiNumber = drive.legacyPortsFound = 0;
    drive.commandPort = drive.controlPort = 0;
    drive.controlPortLength = drive.memoryWindowFound = 0;
    drive.memoryWindowBase = drive.memoryWindowLength = 0;
    DetectLegacyChannel(drive, state.parent);
}

// Step 21.
void DiskEnumerator::ReadCapacity(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    std::fill(std::begin(drive.taskFileOut), std::end(drive.taskFileOut), 0);
    platform::DISK_GEOMETRY geometry{};
    int capacityClass = -1;
    const bool read = diskDevice->GetCapacityClass(drive.devicePath, geometry, capacityClass) == 1;
    // Taken even when the read failed; it is then -1 unless the call changed it.
    drive.capacityClass = capacityClass;
    // The first factor is widened so that the whole product is computed in 64 bits: 1000 cylinders
    // of 255 tracks, 63 sectors and 512 bytes make 8,225,280,000, too much for 32 bits.
    drive.capacityBytes =
        read ? static_cast<std::int64_t>(static_cast<std::uint64_t>(geometry.Cylinders) *
                                         geometry.TracksPerCylinder * geometry.SectorsPerTrack *
                                         geometry.BytesPerSector)
             : 0;
}

// Step 22.
void DiskEnumerator::TestBrandName(ProbeState& state) {
    const std::string path = TrimUpper(state.drive.devicePath);
    for (const char* row : BrandNameTable) {
        const std::string brand = TrimUpper(row);
        // The empty rows must be skipped, because an empty text is found in every path and would
        // turn each disk into a brand hit. One match is enough; without any, brandHit keeps its
        // start value 0.
        if (!brand.empty() && Contains(path, brand)) {
            state.drive.brandHit = 1;
            return;
        }
    }
}

// Step 23: the default timeout, and "iSCSI" counted as "SCSI".
void DiskEnumerator::MakeProbeRoute(ProbeState& state) {
    // Kept in the state because identification, the vendor query and the EEPROM read are all sent
    // with it.
    state.route = MakeDriveRoute(state.drive, 0, true);
}

// Step 24.
void DiskEnumerator::IdentifyDisk(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    try {
        if (diskDevice->Identify(drive.devicePath, state.reply, &drive.identify, 0, 0,
                                 state.route) != 1) {
            SetIdentificationNotAvailable(drive);
            return;
        }
        // Replaces only the lowest byte, the one ChooseVuFirmware tests. The start value 1 becomes
        // 0 for a drive that reports no solid state, and stays 1 when identification fails.
        drive.isSolidState = (drive.isSolidState & ~0xFF) | drive.identify.solidState;
        // These getters are asked directly after Identify, before the vendor query and the EEPROM
        // read use the same drive object.
        drive.modelNumber = diskDevice->GetModelNumber();
        drive.serialNumber = drive.identify.serial;
        drive.productId = diskDevice->GetModelSuffix();
        drive.vendorId = diskDevice->GetModelPrefix();
        drive.firmwareRevision = diskDevice->GetFirmwareRevision();
        drive.firmwareVersion = drive.identify.additionalId;
    } catch (...) {
        SetIdentificationNotAvailable(drive);
    }
}

// Step 25: tells whether a drive that does not name a brand is worth the vendor query.
void DiskEnumerator::DecodeIdentifiedFirmware(ProbeState& state) {
    const std::string& revision = state.drive.firmwareRevision;
    // An unavailable revision is decoded as an empty text, so the letters "NA" are never taken for
    // firmware.
    Decode(revision == kNotAvailable ? std::string() : revision);
    // Saved because DecodeVuFirmware overwrites decodedProductCode.
    state.firstDecodeUnrecognised = decodedProductCode == kUnrecognisedProductCode;
}

// Step 26: the firmware text the product code is decoded from.
void DiskEnumerator::ChooseVuFirmware(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    const std::string& version = drive.firmwareVersion;
    // The additional version wins when it says something new. Trimming both sides makes "A1 " and
    // "A1" equal, and such a drive goes on to the tests for the vendor query.
    if (version != kNotAvailable && !version.empty() &&
        Trim(version) != Trim(drive.firmwareRevision)) {
        drive.vuFirmware = version;
        return;
    }
    // The query goes only to solid-state drives whose revision was recognised or whose path names
    // a brand. After a failed identification the solid-state byte is still 1, so a brand hit alone
    // lets the query through.
    if ((drive.isSolidState & 0xFF) != 1 ||
        (state.firstDecodeUnrecognised && drive.brandHit != 1)) {
        drive.vuFirmware = kNotAvailable;
        return;
    }
    // A copy, so that the timeout of this query does not carry over to the EEPROM read, which uses
    // state.route.
    DriveRoute route = state.route;
    route.timeoutSeconds = kFirmwareQuerySeconds;
    const std::uint8_t result =
        diskDevice->VU(drive.devicePath, state.reply, {kFirmwareQuery, kFirmwareQuerySelector},
                       kVuDataIn, kFirmwareReplyBytes, route);
    // A failed query and a blank answer end alike, as not available.
    const std::string text = result == 1 ? Trim(diskDevice->GetVuFirmwareVersion()) : "";
    drive.vuFirmware = text.empty() ? kNotAvailable : text;
}

// Step 27.
void DiskEnumerator::SetIdentifiedMonitorTitle(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    // An unidentified drive keeps the title made from the descriptor.
    if (drive.modelNumber == kNotAvailable) return;
    drive.monitorTitle =
        Format("%s : %s - %s [%s]", drive.addressText.c_str(), Trim(drive.modelNumber).c_str(),
               Trim(drive.firmwareRevision).c_str(), drive.busText.c_str());
}

// Step 28: "SATA [AHCI/P2] model firmware", "ATA  [01F0/A0] model firmware", ...
void DiskEnumerator::SetDisplayTitle(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    try {
        std::string portKind;
        std::string portLabel;
        const bool ahci = Contains(TrimUpper(drive.controllerService), "AHCI") ||
                          Contains(TrimUpper(drive.controllerDescription), "AHCI");
        // Detected legacy ports come before the AHCI test. Command port 0x01F0 is shown as "01F0",
        // while sataPort follows the refined bus name.
        if (drive.legacyPortsFound == 1) {
            drive.sataPort = state.busName == "SAS" || state.busName == "SATA" ? 1 : 0;
            portKind = Format("%04" PRIX64, static_cast<std::uint64_t>(drive.commandPort));
            portLabel = drive.isMaster == 1 ? "A0" : "B0";
        } else if (ahci || state.busName == "ATA" || state.busName == "SATA") {
            drive.sataPort = 1;
            portKind = "AHCI";
            // A child UI number of 2 gives "P2".
            portLabel = "P" + IntToText(drive.childUiNumber);
        } else {
            drive.sataPort = 0;
            portKind = "----";
            portLabel = "--";
        }
        // Model and firmware fall back separately: to the friendly name and to the descriptor's
        // revision.
        const std::string& model =
            drive.modelNumber == kNotAvailable ? drive.friendlyName : drive.modelNumber;
        const std::string& firmware = drive.firmwareRevision == kNotAvailable
                                          ? drive.descriptorRevision
                                          : drive.firmwareRevision;
        drive.busLabel = drive.busText;
        // Padding turns "ATA" into "ATA " so that the brackets line up, and the "%.4s" below
        // shortens "RAID-Intel" to "RAID" in the title only; busLabel keeps the whole name.
        PadRight(drive.busLabel, 4, ' ');
        drive.portKind = portKind;
        drive.portLabel = portLabel;
        drive.displayTitle =
            Format("%.4s [%.4s/%.2s] %s %s", drive.busLabel.c_str(), drive.portKind.c_str(),
                   drive.portLabel.c_str(), Trim(model).c_str(), Trim(firmware).c_str());
    } catch (...) {
        drive.displayTitle = kFailedDisplayTitle;
    }
}

// Step 29: the product code of the drive.
void DiskEnumerator::DecodeVuFirmware(ProbeState& state) {
    // The code stored here decides two later steps: whether the EEPROM is read, and whether
    // InsertSorted keeps the disk while dropUnrecognised is 1.
    const std::string& firmware = state.drive.vuFirmware;
    Decode(firmware == kNotAvailable ? std::string() : firmware);
    state.drive.productCode = decodedProductCode;
}

// Step 30.
void DiskEnumerator::WriteIdentityLines(ProbeState& state) {
    const _HARD_DRIVE& drive = state.drive;
    try {
        // Written before InsertSorted filters, so the log also names disks that are then left out
        // of the list.
        WriteEventLine("IDF_ModelName :", drive.modelNumber);
        WriteEventLine("IDF_SerialNumber :", drive.serialNumber);
        WriteEventLine("IDF_PID :", drive.productId);
        WriteEventLine("IDF_VID :", drive.vendorId);
        WriteEventLine("IDF_FW :", drive.firmwareRevision);
        WriteEventLine("IDF_FWV :", drive.firmwareVersion);
        WriteEventLine("VU_FW :", drive.vuFirmware);
        WriteEventLine("Device_Path :", drive.devicePath);
        WriteEventLine("Monitor_Title :", drive.monitorTitle);
    } catch (...) {
        // The log is a record only; the probe goes on without it.
    }
}

// Step 31: the EEPROM facts of a recognised drive.
void DiskEnumerator::ReadEepromFacts(ProbeState& state) {
    _HARD_DRIVE& drive = state.drive;
    // Without a known product code no EEPROM command is sent, and the three EEPROM texts stay
    // empty.
    if (drive.productCode == kUnrecognisedProductCode) return;
    try {
        if (diskDevice->ReadEEPROM(drive.devicePath, state.reply, kEepromFeature, kEepromCount,
                                   scanLock, state.route) != 1)
            return;
        _M2S_EEPROM_TABLE table;
        // Parses the buffer that the read just above filled, so no other drive command may come
        // between the two.
        if (diskDevice->ParseEepromTable(kEepromPlatformCode, diskDevice->GetReadBuffer(), table) !=
            1)
            return;
        // Sixteen zeros stand for no name, so the record gets an empty text instead.
        drive.eepromWwn = table.worldWideName == kZeroWorldWideName ? "" : table.worldWideName;
        drive.eepromSerial = table.driveSerialNumber;
        drive.pcbaNumber = table.pcbaNumber;
    } catch (...) {
        // A throw between the assignments could leave some fields set; clearing all three keeps
        // the facts complete or absent.
        drive.eepromWwn.clear();
        drive.eepromSerial.clear();
        drive.pcbaNumber.clear();
    }
}

// Step 32.
void DiskEnumerator::WriteEepromLines(ProbeState& state) {
    const _HARD_DRIVE& drive = state.drive;
    try {
        // Written for unrecognised drives as well, with nothing after the key.
        WriteEventLine("EEPROM_DriveSerialNumber :", drive.eepromSerial);
        WriteEventLine("EEPROM_PcbaNumber :", drive.pcbaNumber);
        WriteEventLine("EEPROM_WorldWideNamer :", drive.eepromWwn);
    } catch (...) {
        // As for the identity lines.
    }
}

// Step 33: after every record of an equal or smaller address text, so that disks whose
// address cannot be read keep their walk order.
void DiskEnumerator::InsertSorted(ProbeState& state) {
    if (dropUnrecognised == 1 && state.drive.productCode == kUnrecognisedProductCode) return;
    // Adds to the path set only while it matches the list; otherwise the next IsDuplicatePath
    // rebuilds it. This must happen before the record is moved away, since devicePath is read
    // here.
    if (listedPathsOf == driveList.size()) {
        listedPaths.emplace(TrimmedView(state.drive.devicePath));
        ++listedPathsOf;
    }
    // During a walk the record is only appended, and SortDriveList puts the whole list in order
    // afterwards.
    if (sortByAddress != 1 || walkInProgress) {
        driveList.push_back(std::move(state.drive));
        return;
    }
    // Needs a list that is already sorted. With "1-0-0-0" and "9-9-9-9" listed, another "9-9-9-9"
    // goes to the end, behind its equal.
    const auto place = std::upper_bound(driveList.begin(), driveList.end(), state.drive.addressText,
                                        [](const std::string& text, const _HARD_DRIVE& listed) {
                                            return text < listed.addressText;
                                        });
    driveList.insert(place, std::move(state.drive));
}

// Gives the order InsertSorted would have given record by record. The paths and the size do not
// change, so listedPaths stays valid.
void DiskEnumerator::SortDriveList() {
    if (sortByAddress != 1) return;
    std::vector<std::size_t> order(driveList.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions instead of the large records; being stable, it keeps equal texts in walk
    // order. Texts starting with 2, 1 and 1 give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return driveList[a].addressText < driveList[b].addressText;
    });
    std::vector<_HARD_DRIVE> sorted;
    sorted.reserve(driveList.size());
    // Each position occurs once in `order`, so no record is moved from twice. The emptied records
    // go when driveList is replaced.
    for (const std::size_t i : order) sorted.push_back(std::move(driveList[i]));
    driveList = std::move(sorted);
}
