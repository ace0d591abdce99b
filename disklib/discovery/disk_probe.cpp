// The disk probe: its sequence of sections (their bodies are in disk_probe_steps.cpp), the start
// values of a drive record, interface paths, and the storage controls the probe asks.
#include <cstring>

#include "disklib/discovery/discovery_text.h"
#include "disklib/discovery/disk_enumerator.h"
#include "disklib/drive/disk_device.h"
#include "platform/device_tree.h"
#include "platform/platform.h"

namespace {

// With every part unread the address text comes out as "9-9-9-9", the same text as
// kUnreadAddressText.
constexpr std::uint8_t kUnreadAddressByte = 9;

// Where a driver's answer places the texts of a storage device descriptor: after the bus type
// and the raw-properties length.
constexpr std::uint32_t kDescriptorTextsStart =
    offsetof(platform::STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);
// The fewest bytes an answer must bring: everything up to and including BusType, which the probe
// reads straight from the header.
constexpr std::uint32_t kDescriptorFixedBytes =
    offsetof(platform::STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength);

// Sharing both reads and writes lets the open succeed while the system or other programs hold the
// disk or volume open. The caller closes the handle.
platform::HANDLE OpenReadWrite(const std::string& path) {
    return platform::CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
}

// The disk number behind an open disk or volume; false when the control fails or its answer
// stops short of the number.
bool DeviceNumberOf(platform::HANDLE handle, std::uint32_t& number) {
    platform::STORAGE_DEVICE_NUMBER answer{};
    std::uint32_t returned = 0;
    // DeviceNumber lies before PartitionNumber, so an answer that reaches PartitionNumber holds
    // the whole number. On failure `number` keeps the caller's value.
    if (!platform::IoControl(handle, platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, &answer,
                             sizeof answer, &returned) ||
        returned < offsetof(platform::STORAGE_DEVICE_NUMBER, PartitionNumber))
        return false;
    number = answer.DeviceNumber;
    return true;
}

}  // namespace

// TestBrandName trims and upper-cases each row before it searches the upper-cased interface path,
// so the spelling here may mix cases. A row holds at most 31 characters and its closing zero.
const char BrandNameTable[kBrandNameRows][32] = {
    "QUORIX",     // 0
    "AD-Link",    // 1
    "A-DATA",     // 2
    "DELL",       // 3
    "PQI",        // 4
    "Intel",      // 5
    "Hynix",      // 6
    "Inspur",     // 7
    "Corsair",    // 8
    "LENOVO",     // 9
    "KORVANE",    // 10
    "RiData",     // 11
    "Dawning",    // 12
    "",           // 13 (left empty: never matches)
    "MicroSoft",  // 14
    "ASUS",       // 15
    "",           // 16 (left empty: never matches)
};

void PadRight(std::string& text, int length, char fill) {
    while (static_cast<int>(text.size()) < length) text += fill;
}

std::string IntToText(std::int32_t number) {
    return std::to_string(number);
}

// ---------------------------------------------------------------------------------------------
// The probe

DiskEnumerator::ProbeState::ProbeState(const _DEVICE_NODE& parentNode, std::size_t childIndex)
    : parent(parentNode),
      child(childIndex < parentNode.children.size() ? &parentNode.children[childIndex] : nullptr) {}

// Each section reads what earlier ones left in `state`, so the order matters: the descriptor needs
// the physical drive path, the titles need the address, and the EEPROM read needs the product
// code. The four sections that can return false or find a duplicate end the probe early; the
// record reaches driveList only in InsertSorted.
void DiskEnumerator::ProbeDisk(const _DEVICE_NODE& parentNode, std::size_t childIndex) {
    ProbeState state(parentNode, childIndex);
    if (IsDuplicatePath(state)) return;
    TakeParentFacts(state);
    LocateController(state);
    TakeDiskFacts(state);
    if (!FindDriveRoots(state)) return;
    if (!ReadStorageDescriptor(state)) return;
    RefineBusName(state);
    TakeDescriptorTexts(state);
    if (!SetBusAndAddress(state)) return;
    SetDescriptorMonitorTitle(state);
    FindLegacyChannel(state);
    ReadCapacity(state);
    TestBrandName(state);
    MakeProbeRoute(state);
    IdentifyDisk(state);
    // The firmware is decoded twice: this first result only helps decide whether the vendor query
    // is sent, while DecodeVuFirmware sets the product code of the record.
    DecodeIdentifiedFirmware(state);
    ChooseVuFirmware(state);
    SetIdentifiedMonitorTitle(state);
    SetDisplayTitle(state);
    DecodeVuFirmware(state);
    WriteIdentityLines(state);
    ReadEepromFacts(state);
    WriteEepromLines(state);
    InsertSorted(state);
}

void DiskEnumerator::ResetDrive(_HARD_DRIVE& drive) {
    // The record's own defaults are the start values: everything 0 or empty, except
    // productCode 255, isSolidState 1 and capacityClass -1.
    drive = _HARD_DRIVE{};
}

// ---------------------------------------------------------------------------------------------
// Interface paths

std::string DiskEnumerator::UsbDeviceInterfacePath(const std::string& instanceId) {
    return platform::InterfacePathOf(instanceId, platform::kUsbDeviceInterfaceGuid);
}

// Serves both the duplicate test and the record's devicePath, so the two texts can be compared
// directly.
std::string DiskEnumerator::DiskInterfacePath(const std::string& instanceId) {
    return platform::InterfacePathOf(instanceId, platform::kDiskInterfaceGuid);
}

std::string DiskEnumerator::StoragePortInterfacePath(const std::string& instanceId) {
    return platform::InterfacePathOf(instanceId, platform::kStoragePortInterfaceGuid);
}

std::string DiskEnumerator::ControllerClassPath(const std::string& instanceId) {
    return platform::InterfacePathOf(instanceId, platform::kControllerClassGuid);
}

// ---------------------------------------------------------------------------------------------
// Storage controls

bool DiskEnumerator::GetScsiAddress(const std::string& path, platform::SCSI_ADDRESS& address,
                                    std::int16_t& pathId, std::int16_t& lun, std::int16_t& targetId,
                                    std::int16_t& port) {
    // Has three kinds of failure. An unopened path gives nines and false, a refused control gives
    // nines and true, and a short or empty answer gives false and leaves the outputs as they were.
    // The probe's callers ignore the result and use the outputs.
    const platform::HANDLE handle = OpenReadWrite(path);
    if (handle == platform::INVALID_HANDLE_VALUE) {
        pathId = lun = targetId = port = kUnreadAddressByte;
        // Fills the whole structure, its Length included; the refused control below sets only the
        // four address fields.
        std::memset(&address, kUnreadAddressByte, sizeof address);
        return false;
    }
    platform::SCSI_ADDRESS answer{};
    std::uint32_t returned = 0;
    const bool answered = platform::IoControl(handle, platform::IOCTL_SCSI_GET_ADDRESS, &answer,
                                              sizeof answer, &returned);
    // Closed before the answer is judged, so that none of the returns below leaks the handle.
    platform::CloseHandle(handle);
    if (!answered) {
        pathId = lun = targetId = port = kUnreadAddressByte;
        address.PortNumber = address.PathId = address.TargetId = address.Lun = kUnreadAddressByte;
        return true;
    }
    // An answer too short to hold the address is no answer.
    if (returned < sizeof answer || answer.Length == 0) return false;
    port = answer.PortNumber;
    pathId = answer.PathId;
    targetId = answer.TargetId;
    lun = answer.Lun;
    address = answer;
    return true;
}

bool DiskEnumerator::QueryStorageDescriptor(platform::HANDLE handle,
                                            StorageDescriptorBlock& block) {
    // The block is both the question and the answer: the query is copied to its start and the
    // driver writes the descriptor over it.
    block = StorageDescriptorBlock{};
    const platform::STORAGE_PROPERTY_QUERY query{
        platform::StorageDeviceProperty, platform::PropertyStandardQuery, {}};
    std::memcpy(block.bytes, &query, sizeof query);
    std::uint32_t returned = 0;
    if (!platform::IoControl(handle, platform::IOCTL_STORAGE_QUERY_PROPERTY, block.bytes,
                             StorageDescriptorBlock::kSize, &returned))
        return false;
    // Trust neither more bytes than came back nor more than the descriptor claims to have.
    std::uint32_t trusted = returned < block.kSize ? returned : block.kSize;
    // Size is read only when the answer reached past it; before that the bytes could still be
    // those of the query. With 256 bytes returned and a Size of 120, 120 are trusted.
    if (trusted >= offsetof(platform::STORAGE_DEVICE_DESCRIPTOR, DeviceType) &&
        block.Header().Size < trusted)
        trusted = block.Header().Size;
    // On this return block.length is still 0, so TextAt gives an empty text for every offset.
    if (trusted < kDescriptorFixedBytes) return false;
    block.length = trusted;
    return true;
}

platform::STORAGE_DEVICE_DESCRIPTOR StorageDescriptorBlock::Header() const {
    platform::STORAGE_DEVICE_DESCRIPTOR header;
    // Copied out because the byte array has no alignment guarantee for the structure.
    std::memcpy(&header, bytes, sizeof header);
    return header;
}

std::string StorageDescriptorBlock::TextAt(std::uint32_t offset) const {
    // The second test also keeps the unsigned `length - offset` below from wrapping round. With
    // length 120 and offset 100 the closing zero is searched for in the last 20 bytes.
    if (offset < kDescriptorTextsStart || offset >= length) return "";
    const char* text = reinterpret_cast<const char*>(bytes) + offset;
    const void* end = std::memchr(text, 0, length - offset);
    if (end == nullptr) return "";
    return std::string(text, static_cast<const char*>(end) - text);
}

bool DiskEnumerator::ListDriveLetters() {
    driveLetterList.clear();
    // The first call only asks for the size. For C: and D: the list is two roots of three
    // characters, each with its zero, and one closing zero: 9 needed, 8 copied.
    const std::uint32_t needed = platform::GetLogicalDriveStrings(0, nullptr);
    if (needed == 0) return false;
    std::vector<char> roots;
    try {
        roots.assign(needed + 1, '\0');  // one more zero ends the list whatever comes back
    } catch (...) {
        return false;
    }
    const std::uint32_t copied = platform::GetLogicalDriveStrings(needed, roots.data());
    if (copied >= needed) return false;  // the list grew in between: nothing was copied
    // Each step passes one root and its zero: `at` goes from 0 to 4 to 8, where it meets `copied`
    // and the loop ends.
    for (std::size_t at = 0; at < copied && roots[at] != '\0';) {
        const std::string root(roots.data() + at);
        const std::uint32_t type = platform::GetDriveType(root);
        // Network and CD-ROM drives are passed over; a CD-ROM's device number counts in a series
        // of its own and could be mistaken for a disk's.
        if (type == platform::DRIVE_REMOVABLE || type == platform::DRIVE_FIXED ||
            type == platform::DRIVE_RAMDISK)
            AddDriveLetter(root, type);
        at += root.size() + 1;
    }
    return true;
}

bool DiskEnumerator::AddDriveLetter(const std::string& root, std::uint32_t driveType) {
    // Only "C:" of the root "C:\" is used, since with the backslash the path would name the root
    // folder instead of the volume.
    const platform::HANDLE volume = OpenReadWrite("\\\\.\\" + root.substr(0, 2));
    if (volume == platform::INVALID_HANDLE_VALUE) return false;
    std::uint32_t number = 0;
    const bool found = DeviceNumberOf(volume, number);
    platform::CloseHandle(volume);
    if (!found) return false;
    // This text must equal the one PhysicalDrivePathOf builds for the same number, because
    // FindDriveRoots pairs volumes with disks by comparing the two.
    driveLetterList.push_back(_DRIVE_NAME_LETTER{
        discoverytext::Format("%s%d", kPhysicalDrivePrefix, static_cast<int>(number)), root,
        static_cast<std::int32_t>(driveType)});
    return true;
}

bool DiskEnumerator::PhysicalDrivePathOf(std::string& output, const std::string& interfacePath) {
    // Cleared first, so an empty output means failure; FindDriveRoots tests the text and not the
    // returned value.
    output.clear();
    const platform::HANDLE disk = OpenReadWrite(interfacePath);
    if (disk == platform::INVALID_HANDLE_VALUE) return false;
    std::uint32_t number = 0;
    const bool found = DeviceNumberOf(disk, number);
    platform::CloseHandle(disk);
    if (!found) return false;
    output = kPhysicalDrivePrefix + std::to_string(number);
    return true;
}
