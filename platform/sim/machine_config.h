// What a simulated machine is made of, as its JSON file describes it (docs/simulated-machine.md).
// Plain records with the defaults of a small, valid machine; machine_file.cpp fills them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
};

struct FaultSpec {
    FaultType type = FaultType::AtaError;
    std::optional<std::uint8_t> command;     // only this ATA command (also inside a SAT CDB)
    std::optional<std::uint8_t> scsiOpcode;  // only this SCSI operation code
    std::optional<std::uint64_t> firstLba;   // only commands touching [firstLba, lastLba]
    std::optional<std::uint64_t> lastLba;
    std::optional<std::uint32_t> times;    // the first k matching commands, then pass
    std::uint32_t error = 0;               // OpenFails, CallFails: system error number
    std::uint8_t status = 0x51;            // AtaError: status; ScsiStatus: SCSI status
    std::uint8_t ataErrorRegister = 0x04;  // AtaError
    std::uint32_t bytes = 0;               // ShortData
    double seconds = 0;                    // Delay, CallFails
    std::vector<std::uint8_t> sense;       // ScsiStatus: raw sense bytes, else built
    std::uint8_t senseKey = 0x04;
    std::uint8_t asc = 0x44;
    std::uint8_t ascq = 0x00;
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

struct DiskConfig {
    int number = 0;
    std::string interfacePath;  // optional second name of the disk
    Bus bus = Bus::Sata;
    bool sat = true;  // usb/sas: the bridge tunnels ATA PASS-THROUGH
    ScsiAddressConfig scsiAddress;
    SenseFormat senseFormat = SenseFormat::Descriptor;
    std::string imagePath;  // absolute; empty: a temporary sparse file
    DriveConfig drive;
    std::vector<FaultSpec> faults;
};

struct LibraryConfig {
    bool loads = true;
    bool moduleHandle = true;
    std::optional<std::vector<std::string>> exports;  // absent: every entry point exists
};

struct MachineConfig {
    std::string sourcePath;  // the machine file, for messages
    int windowsRelease = 13;
    std::map<std::string, LibraryConfig> libraries;  // key: lower-case library name
    std::vector<DiskConfig> disks;
};

// The identity a drive of each kind gets when the file names none.
DriveConfig DefaultDrive(DriveKind kind);

const char* BusName(Bus bus);

}  // namespace platform::sim
