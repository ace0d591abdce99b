// Turns what the Linux SCSI generic layer reports (errno, host and driver status, SCSI status,
// sense key) into the system error numbers of platform.h. Pure functions, no I/O.
#pragma once

#include <cstdint>

namespace platform::linuxhost {

// Host (adapter) status values of an SG_IO header, as the kernel defines them.
enum SgHostStatus : std::uint16_t {
    kDidOk = 0x00,
    kDidNoConnect = 0x01,
    kDidBusBusy = 0x02,
    kDidTimeOut = 0x03,
    kDidBadTarget = 0x04,
    kDidAbort = 0x05,
    kDidError = 0x07,
    kDidReset = 0x08,
};

// Driver status values (low nibble; the high nibble holds retry suggestions).
enum SgDriverStatus : std::uint16_t {
    kDriverOk = 0x00,
    kDriverTimeout = 0x06,
    kDriverSense = 0x08,
};

// SCSI status bytes.
enum ScsiStatus : std::uint8_t {
    kScsiGood = 0x00,
    kScsiCheckCondition = 0x02,
    kScsiBusy = 0x08,
    kScsiReservationConflict = 0x18,
    kScsiCommandTerminated = 0x22,
    kScsiTaskSetFull = 0x28,
    kScsiTaskAborted = 0x40,
};

// Sense keys.
enum SenseKey : std::uint8_t {
    kSenseNoSense = 0x0,
    kSenseRecoveredError = 0x1,
    kSenseNotReady = 0x2,
    kSenseMediumError = 0x3,
    kSenseHardwareError = 0x4,
    kSenseIllegalRequest = 0x5,
    kSenseUnitAttention = 0x6,
    kSenseDataProtect = 0x7,
    kSenseAbortedCommand = 0xB,
};

// Additional sense codes that tell a translator's refusal of the command block itself.
inline constexpr std::uint8_t kAscInvalidOpcode = 0x20;
inline constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kAscInvalidFieldInParameterList = 0x26;

// The error of a failed open() or ioctl().
std::uint32_t ErrorFromErrno(int errnoValue);

// The error of a command the host adapter or the driver could not complete; 0 when both report
// success (a driver status that only says sense data is present counts as success).
std::uint32_t ErrorFromTransport(std::uint16_t hostStatus, std::uint16_t driverStatus);

// The error of a SCSI status other than GOOD, CHECK CONDITION and COMMAND TERMINATED, whose
// meaning lies in the sense data; 0 for those three.
std::uint32_t ErrorFromScsiStatus(std::uint8_t status);

// The error of a command that ended with this sense key and additional sense code and left no
// ATA registers behind; 0 for the keys that mean the command completed (NO SENSE, RECOVERED).
std::uint32_t ErrorFromSense(std::uint8_t senseKey, std::uint8_t asc);

}  // namespace platform::linuxhost
