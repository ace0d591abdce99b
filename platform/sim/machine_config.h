// What a simulated machine is made of, as its JSON file describes it (docs/simulated-machine.md).
// Plain records with the defaults of a small, valid machine; machine_file.cpp fills them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_use.h"
#include "platform/os_facts.h"
#include "platform/sim/device_tree_config.h"  // the device tree
#include "platform/sim/usb_config.h"          // the USB topology's own facts

namespace platform::sim {

// How the disk is attached, which decides the controls its driver answers.
enum class Bus { Sata, Ide, Scsi, Raid, Usb, Sas };

enum class DriveKind { KorvaneSsd, Other };

enum class SenseFormat { Descriptor, Fixed };

struct SecurityConfig {
    bool supported = true;
    bool enabled = false;
    bool locked = false;
    bool frozen = false;
    bool countExpired = false;
    bool enhancedErase = false;
    bool levelMaximum = false;

    // The security feature set's passwords and erase times (sim_security).
    std::string userPassword;               // at most 32 bytes, zero-padded; set while `enabled`
    std::string masterPassword;             // at most 32 bytes, zero-padded
    std::uint16_t masterRevision = 0xFFFE;  // IDENTIFY word 92
    std::uint8_t normalEraseUnits = 2;      // word 89: estimate in 2-minute units
    std::uint8_t enhancedEraseUnits = 2;    // word 90, when `enhancedErase`
    double eraseSeconds = 20;               // virtual time ERASE UNIT really takes
};

// SMART attributes (sim_smart). A missing threshold leaves the id out of the thresholds page.
struct SmartAttributeConfig {
    std::uint8_t id = 0;
    std::uint16_t flags = 0;
    std::uint8_t current = 100;
    std::uint8_t worst = 100;
    std::uint64_t raw = 0;  // 48 bits
    std::optional<std::uint8_t> threshold;
};

struct SmartConfig {
    bool enabled = true;
    std::uint16_t revision = 1;
    std::optional<std::vector<SmartAttributeConfig>> attributes;  // absent: the kind's defaults
};

// The answers of the brand's vendor-unique protocol (sim_vendor).
struct HardwareModelPairConfig {
    std::string key;  // each at most 16 characters, one text cell
    std::string value;
};

struct HardwareModelConfig {
    std::string model = "ORLANDY";
    std::string version = "2.0";
    std::vector<HardwareModelPairConfig> pairs = {
        {"AGING", "0.5"},          {"SUBTRACK", "16"},          {"BLOCKNO", "2048"},
        {"1ST ECTABLESIZE", "64"}, {"1ST VACTABLESIZE", "128"}, {"USEBLOCKPAIRNO", "2040"},
    };
};

struct VendorConfig {
    HardwareModelConfig hardwareModel;
    std::uint32_t temperatureState = 0;          // 0 low, 0xFF high
    std::uint32_t linkSpeed = 3;                 // 1: 1.5G, 2: 3G, 3: 6G
    std::uint32_t reservedSpace = 100;           // percent
    std::optional<std::string> firmwareVersion;  // absent: the drive's firmware text
    std::uint16_t senseValue = 0;
};

// The EEPROM image's fields; absent ones come from the drive's identity.
struct EepromConfig {
    std::optional<std::string> wwn;  // 16 hex digits, "" for eight zero bytes
    std::optional<std::string> serial;
    std::optional<std::string> pcba;
};

struct DriveConfig {
    DriveKind kind = DriveKind::KorvaneSsd;
    std::string model;                // at most 40 characters
    std::string serial;               // at most 20
    std::string firmware;             // at most 8
    std::string additionalId;         // at most 8; empty leaves the words zero
    std::string wwn;                  // 16 hex digits as IDENTIFY words 108-111 read; empty: none
    std::uint64_t sectors = 2097152;  // 1 GiB
    bool lba48 = true;
    std::uint16_t rotationRate = 1;
    bool integrity = true;  // word 255: signature A5h and checksum
    SecurityConfig security;
    std::map<int, std::uint16_t> identifyWords;  // raw overrides, applied last

    SmartConfig smart;
    VendorConfig vendor;
    EepromConfig eeprom;
};

enum class FaultType {
    OpenFails,    // the disk cannot be opened (error number)
    AtaError,     // the drive answers with these status and error registers
    DataMissing,  // success, but no data moves
    ShortData,    // fewer bytes move than were asked for
    Delay,        // the answer comes after some seconds of virtual time
    CallFails,    // the control itself fails with an error number
    BadChecksum,  // IDENTIFY's integrity byte is wrong
    ScsiStatus,   // a SCSI command ends with this status and sense

    VendorUnanswered,  // the vendor protocol's 0xFD is aborted
    WrongTag,          // a vendor state reply carries another tag
    ThresholdsFail,    // SMART READ THRESHOLDS is aborted
    EepromFails,       // the EEPROM's READ BUFFER is aborted
    EraseFails,        // SECURITY ERASE UNIT is aborted after it was accepted
};

struct FaultSpec {
    FaultType type = FaultType::AtaError;
    std::optional<std::uint8_t> command;     // only this ATA command (also inside a SAT CDB)
    std::optional<std::uint8_t> scsiOpcode;  // only this SCSI operation code
    std::optional<std::uint64_t> firstLba;   // only commands touching [firstLba, lastLba]
    std::optional<std::uint64_t> lastLba;
    std::optional<std::uint32_t> times;    // the first k matching commands, then pass
    std::uint32_t error = 0;               // OpenFails, CallFails: system error number
    std::uint8_t status = 0x41;            // AtaError: status; ScsiStatus: SCSI status
    std::uint8_t ataErrorRegister = 0x04;  // AtaError
    std::uint32_t bytes = 0;               // ShortData
    double seconds = 0;                    // Delay, CallFails
    std::vector<std::uint8_t> sense;       // ScsiStatus: raw sense bytes, else built
    std::uint8_t senseKey = 0x04;
    std::uint8_t asc = 0x44;
    std::uint8_t ascq = 0x00;

    std::optional<std::uint16_t> features;  // only commands with these features
    std::optional<std::uint8_t> query;      // vendor faults: byte 0 of the command block
    std::optional<std::uint8_t> selector;   // vendor faults: byte 1 of the command block
};

// A fault of `type` with every other field at its default, to be adjusted by the caller.
inline FaultSpec MakeFault(FaultType type) {
    FaultSpec fault;
    fault.type = type;
    return fault;
}

struct ScsiAddressConfig {
    std::uint8_t port = 0;
    std::uint8_t path = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
};

// ---- Geometry and volumes (platform/sim/sim_volumes.h)

// What IOCTL_DISK_GET_DRIVE_GEOMETRY answers; without `cylinders` they are the disk's bytes
// divided by the product of the other three.
struct GeometryConfig {
    std::optional<std::int64_t> cylinders;
    std::uint32_t tracksPerCylinder = 255;
    std::uint32_t sectorsPerTrack = 63;
    std::uint32_t bytesPerSector = 512;
};

// A volume: a drive letter whose root is a folder of the host.
struct VolumeConfig {
    char letter = 'C';                        // upper case
    std::optional<int> disk;                  // the disk it lies on; none: it names no disk
    std::string folder;                       // absolute; empty: a temporary folder of the machine
    std::uint32_t driveType = 3;              // a DRIVE_ value of platform.h
    std::optional<std::uint64_t> freeBytes;   // absent: what the folder's file system has
    std::optional<std::uint64_t> totalBytes;  // absent: the size of the folder's file system
};

struct DiskConfig {
    int number = 0;
    std::string interfacePath;  // optional second name of the disk
    Bus bus = Bus::Sata;
    bool sat = true;  // usb/sas: the bridge tunnels ATA PASS-THROUGH
    ScsiAddressConfig scsiAddress;
    SenseFormat senseFormat = SenseFormat::Fixed;
    std::string imagePath;  // absolute; empty: a temporary sparse file
    // The most data one command may carry, in bytes, as the disk's queue allows; 0: no limit.
    std::uint32_t maxTransferBytes = 0;
    DriveConfig drive;
    std::vector<FaultSpec> faults;
    GeometryConfig geometry;
    // The device tree: the disk's controller, node and storage answers.
    DiskTreeConfig tree;
    // What the system uses the disk for; absent: mounted when a volume lies on it, else free.
    std::optional<DiskUse> use;
};

struct LibraryConfig {
    bool loads = true;
    bool moduleHandle = true;
    std::optional<std::vector<std::string>> exports;  // absent: every entry point exists
};

struct MachineConfig {
    std::string sourcePath;  // the machine file, for messages
    int windowsRelease = 13;
    // The raw facts of the "os" section: the typical Windows of `windowsRelease`, then the
    // file's own keys on top.
    OsFacts osFacts;
    std::map<std::string, LibraryConfig> libraries;  // key: lower-case library name
    std::vector<DiskConfig> disks;
    std::vector<VolumeConfig> volumes;
    // The device tree: its controllers and the tree as a whole.
    DeviceTreeConfig deviceTree;
    // The "usb" section: what the hub driver tells of the tree's USB devices, and devices
    // that only the USB side shows (sim_usb.h).
    UsbConfig usb;
    // Whether the machine is connected to a network.
    bool online = true;
};

// The identity a drive of each kind gets when the file names none.
DriveConfig DefaultDrive(DriveKind kind);

const char* BusName(Bus bus);

}  // namespace platform::sim
