// The sector stamp of the media tests and its three checks. A write test stamps every sector of
// a command (its LBA, a tag, the command's time stamp, a checksum); a read test verifies what it
// reads back, possibly in another run of another test.
//
//   bytes 0-7    the sector's LBA, most significant byte first
//   bytes 8-11   the tag, most significant byte first
//   bytes 12-24  the time stamp "mmddhhnnsszzz", byte 25 zero
//   bytes S-2/-1 the sum of the first S-2 bytes as little-endian words, stored low byte first
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

class DiskDevice;

// The smallest sector the layout fits in.
inline constexpr std::uint32_t kSmallestStampedSector = 28;

// The 13-character time stamp of a write command: month, day, hour, minute, second and
// milliseconds, "mmddhhnnsszzz".
std::string StampText(const platform::SYSTEMTIME& time);

struct StampFields {
    bool stampLba = false;
    bool stampTag = false;   // only inside the LBA stamp
    bool stampTime = false;  // only inside the LBA stamp
    bool checksum = false;
    std::uint32_t tagValue = 0;
};

// Stamps the whole sectors of one write command of `length` bytes whose first sector is
// `firstLba`; the checksum is written last, so it covers the other fields.
void StampSectors(DiskDevice& device, std::uint8_t* buffer, std::uint32_t length,
                  std::uint32_t sectorBytes, std::uint64_t firstLba, const std::string& stamp,
                  const StampFields& fields);

// Fills the buffer of a checked read before the read, so that a drive that acknowledges the read
// but moves nothing fails the checks: every whole sector from `firstLba` on carries the
// complement of its LBA and the complement of its checksum.
void FillFailingSectors(std::uint8_t* buffer, std::uint32_t length, std::uint32_t sectorBytes,
                        std::uint64_t firstLba);

struct CheckFlags {
    bool checksum = false;
    bool checkLba = false;
    bool checkTime = false;  // only with checkLba, and only where a step's stamp is given
    bool continueOnError = false;
};

struct CheckCounters {
    std::uint64_t checksumErrors = 0;
    std::uint64_t lbaErrors = 0;
    std::uint64_t timeErrors = 0;
};

enum class FailedCheck { Checksum, Lba, Time };

struct SectorCheckFailure {
    FailedCheck check = FailedCheck::Checksum;
    std::uint64_t sectorLba = 0;
    std::string readStamp;  // bytes 12-24 up to the first zero (time check)
};

// Checks the whole sectors of a passed read, in order: checksum, LBA, time stamp. Every failure
// counts; without continueOnError the first one is returned and no later check is made.
std::optional<SectorCheckFailure> CheckSectors(DiskDevice& device, const std::uint8_t* data,
                                               std::uint32_t length, std::uint32_t sectorBytes,
                                               std::uint64_t firstLba, const CheckFlags& flags,
                                               const std::string* stepStamp,
                                               CheckCounters& counters);

// The red line of a failed check; `writtenStamp` is the replayed step's stamp.
std::string CheckFailureLine(const SectorCheckFailure& failure, std::uint64_t startLba,
                             const std::string& writtenStamp);

// 67 "Checksum Error", 73 "Lba Error" or 121 "Time Stamp Error".
std::uint8_t CheckFailureResult(FailedCheck check);
