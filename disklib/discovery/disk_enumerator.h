// The drive scan: DiskEnumerator copies the machine's device tree, probes every disk devnode into
// one _HARD_DRIVE, keeps the list sorted by address text and writes the device event log (the
// file DevEventLog.log in the Log folder, program_folders.h) with what it found for each disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "disklib/discovery/device_records.h"
#include "disklib/discovery/hard_drive.h"
#include "disklib/discovery/os_facts.h"
#include "disklib/discovery/usb_device.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/message_reply.h"
#include "platform/device_tree.h"
#include "platform/ioctl_blocks.h"
#include "platform/shared_log_file.h"

// Brand words matched against a disk's interface path; an empty row never matches.
inline constexpr int kBrandNameRows = 17;
extern const char BrandNameTable[kBrandNameRows][32];

// The file name of the device event log inside the Log folder.
inline constexpr const char* kDeviceEventLogName = "DevEventLog.log";

// Appends `fill` until `text` is `length` characters long; a longer text is left alone.
void PadRight(std::string& text, int length, char fill);
// The decimal text of `number`.
std::string IntToText(std::int32_t number);

// What IOCTL_STORAGE_QUERY_PROPERTY answered: the 256-byte block and how many of its bytes the
// driver's answer may be trusted for (never more than the block, nor than the descriptor's own
// size field).
struct StorageDescriptorBlock {
    static constexpr std::uint32_t kSize = 256;
    std::uint8_t bytes[kSize] = {};
    std::uint32_t length = 0;

    platform::STORAGE_DEVICE_DESCRIPTOR Header() const;
    // The text at `offset`: empty when the offset is 0, points into the fixed part or outside the
    // trusted bytes, or when no zero byte ends the text inside them.
    std::string TextAt(std::uint32_t offset) const;
};

class DiskEnumerator {
  public:
    // Never fails outwardly: without its USB walker or drive object the enumerator is built as
    // far as it got, and its scans return false.
    DiskEnumerator();
    ~DiskEnumerator();
    DiskEnumerator(const DiskEnumerator&) = delete;
    DiskEnumerator& operator=(const DiskEnumerator&) = delete;

    // ---- Scan (disk_enumerator.cpp)
    // Fills `drives` with the disks of the machine, sorted by address text. False when the
    // enumerator is incomplete or an exception escaped; `drives` is then empty.
    bool Scan(std::vector<_HARD_DRIVE>& drives);
    void DisableFirmwareFilter();
    bool ReenumerateDevices();
    // Rebuilds `usbDevices` and `usbPortTexts` from a fresh walk of the USB tree.
    void FlattenUsbTree();

    // ---- Device tree walk (device_tree_walk.cpp)
    // Returns the configuration manager's code of its last call.
    platform::CONFIGRET WalkDeviceTree();
    void WalkSiblings(platform::DEVINST parentDevInst, std::vector<_DEVICE_NODE>& nodes,
                      _DEVICE_NODE& parentNode, platform::DEVINST first);
    static void ClearDeviceNode(_DEVICE_NODE& node);
    std::string GetNodeName(platform::DEVINST devInst);
    void ReadProperties(platform::DEVINST devInst, std::vector<_DEVICE_PROPERTIES>& properties);
    void ReadBasicProperties(platform::DEVINST devInst,
                             std::vector<_DEVICE_PROPERTIES>& properties);
    void ReadRegistryProperty(platform::DEVINST devInst, std::uint32_t property, std::string& text,
                              std::uint8_t& isValid);
    // Only I/O and memory descriptors are read; interrupts and DMA channels are skipped.
    bool ReadPortRanges(platform::DEVINST devInst, std::uint32_t configurationKind,
                        PortRanges& ranges);

    // ---- Legacy IDE channel (legacy_channel.cpp)
    void DetectLegacyChannel(_HARD_DRIVE& drive, const _DEVICE_NODE& parentNode);

    // ---- Disk probe (disk_probe.cpp, disk_probe_steps.cpp)
    void ProbeDisk(const _DEVICE_NODE& parentNode, std::size_t childIndex);
    static void ResetDrive(_HARD_DRIVE& drive);
    static std::string UsbDeviceInterfacePath(const std::string& instanceId);
    static std::string DiskInterfacePath(const std::string& instanceId);
    static std::string StoragePortInterfacePath(const std::string& instanceId);
    static std::string ControllerClassPath(const std::string& instanceId);
    static bool GetScsiAddress(const std::string& path, platform::SCSI_ADDRESS& address,
                               std::int16_t& pathId, std::int16_t& lun, std::int16_t& targetId,
                               std::int16_t& port);
    static bool QueryStorageDescriptor(platform::HANDLE handle, StorageDescriptorBlock& block);
    bool ListDriveLetters();
    bool AddDriveLetter(const std::string& root, std::uint32_t driveType);
    static bool PhysicalDrivePathOf(std::string& output, const std::string& interfacePath);

    // The lock handed to the EEPROM read; null while the enumerator is incomplete.
    CriticalSection* ScanLock() const { return scanLock; }

    // ---- Members, in their order. Public as the record they are: the owner and the tests read
    //      the flags, the lists and the tree directly.
    std::unique_ptr<UsbDevice> usbDevice;
    std::vector<_USBDEVICE> usbDevices;
    std::vector<std::string> usbPortTexts;
    platform::HMACHINE machineHandle = 0;
    _DEVICE_NODE deviceTree;
    std::string systemRoot;
    std::vector<_DRIVE_NAME_LETTER> driveLetterList;
    std::vector<_HARD_DRIVE> driveList;
    // The trimmed device paths of driveList, so that the duplicate test of each disk costs the
    // same however many disks are listed; made again when driveList was changed from outside.
    std::unordered_set<std::string> listedPaths;
    std::size_t listedPathsOf = 0;  // the size of driveList that listedPaths describes
    char machineName[260] = {};
    std::uint8_t sortByAddress = 0;
    SP_CLASSIMAGELIST_DATA classImageList;
    // 0: disks behind USB storage stay listed; their route reaches them through SAT.
    std::uint8_t skipUsbDisks = 0;
    // While 1, drives whose firmware text gives no product code (255) are left out.
    std::uint8_t dropUnrecognised = 0;
    std::uint8_t skipRemovable = 0;
    std::unique_ptr<DiskDevice> diskDevice;
    OS os;
    std::string osFullName;
    std::string osName;
    std::string osArchitecture;
    int windowsRelease = 0;
    std::string firmwareText;
    int decodedProductCode = 255;
    int decodedKind = 0;
    platform::SharedLogFile eventLog;

  private:
    // One probe's working state: the record being built and what its steps hand on.
    struct ProbeState {
        ProbeState(const _DEVICE_NODE& parentNode, std::size_t childIndex);
        const _DEVICE_NODE& parent;
        const _DEVICE_NODE* child;  // null when the index names no child
        std::string startTime;      // "yyyy-mm-dd hh:nn:ss"
        std::string pathText;       // the disk's interface path for the duplicate test
        _HARD_DRIVE drive;
        std::string busName;  // the descriptor's bus name, refined
        bool descriptorRead = false;
        StorageDescriptorBlock descriptor;
        DriveRoute route;
        ReplyLog reply;  // every command's lines; never shown
        bool firstDecodeUnrecognised = false;
    };

    // Construction steps (disk_enumerator.cpp)
    void ReadSystemRoot();
    void ReadWindowsName();
    bool CreateOwnedObjects();
    void OpenEventLog();
    void WriteEventLine(const std::string& key, const std::string& value);

    // The sections of ProbeDisk, in their order (disk_probe_steps.cpp). Those that return bool
    // end the probe without a record when they return false.
    bool IsDuplicatePath(ProbeState& state);
    void TakeParentFacts(ProbeState& state);
    void LocateController(ProbeState& state);
    void TakeDiskFacts(ProbeState& state);
    bool FindDriveRoots(ProbeState& state);
    bool ReadStorageDescriptor(ProbeState& state);
    void RefineBusName(ProbeState& state);
    void TakeDescriptorTexts(ProbeState& state);
    bool SetBusAndAddress(ProbeState& state);
    void SetDescriptorMonitorTitle(ProbeState& state);
    void FindLegacyChannel(ProbeState& state);
    void ReadCapacity(ProbeState& state);
    void TestBrandName(ProbeState& state);
    void MakeProbeRoute(ProbeState& state);
    void IdentifyDisk(ProbeState& state);
    void DecodeIdentifiedFirmware(ProbeState& state);
    void ChooseVuFirmware(ProbeState& state);
    void SetIdentifiedMonitorTitle(ProbeState& state);
    void SetDisplayTitle(ProbeState& state);
    void DecodeVuFirmware(ProbeState& state);
    void WriteIdentityLines(ProbeState& state);
    void ReadEepromFacts(ProbeState& state);
    void WriteEepromLines(ProbeState& state);
    void InsertSorted(ProbeState& state);

    // Sets decodedProductCode and decodedKind from `text` trimmed.
    void Decode(const std::string& text);
    // Orders driveList by address text, records of equal texts in the order they were added.
    void SortDriveList();

    CriticalSection* scanLock = nullptr;
    // During a walk the probes append and the walk sorts once at its end: the same list as
    // inserting each record in its place, without moving the records already listed.
    bool walkInProgress = false;
};
