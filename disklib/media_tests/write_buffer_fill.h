// The data of a write command before it goes out, as both write tests prepare it: a fresh
// pattern in the write buffer when a fill flag asks for one, the command's time stamp, its record
// for a read test to replay later, and the stamps of its sectors. Also the SaveLog line of a write
// attempt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disklib/media_tests/test_records.h"

class DiskDevice;
class TestRun;
struct MediaCommand;

// Random words over the buffer's writeLength bytes when `randomWords` is 1 (it wins), else one
// random sector repeated when `randomSector` is 1; with neither the buffer keeps what it holds,
// so that commands differ only where the stamps write.
void FillWriteBuffer(DiskDevice& device, std::uint8_t randomWords, std::uint8_t randomSector);

// The command's time stamp from the local time, "mmddhhnnsszzz".
std::string CommandStampText();

// Appends the command {byte offset; length in bytes; time stamp} to `steps` when given.
void RecordAccessStep(std::vector<_ACCESS_STEP>* steps, const MediaCommand& command);

// Section names of the two stamp steps, which each test spells its own way.
struct StampSections {
    std::string lbaStamps;  // the LBA stamps, each sector's checksum written after them
    std::string checksums;  // the checksums alone
};

// Stamps the whole sectors of the command in the write buffer (its length from its first LBA
// on) as the run's flags ask: with `stampLba` the LBA, tag and the command's time stamp and
// then the checksum, else the checksums alone when `checksum` is set. A caught exception makes
// the run's result 119; the write still goes out with the buffer as far as it got.
void StampWriteCommand(TestRun& run, const MediaCommand& command, const StampSections& sections);

// The SaveLog line of a write attempt, when `saveLog` is 1: the requested and the written
// sectors, the first and the last eight bytes written (those that end at the written count, or
// at the requested length when nothing was counted) and the stamp; written and flushed when the
// file is open. The drive object's line fields are set either way. An exception is logged under
// `section` and changes nothing else.
void LogWriteAttempt(TestRun& run, const MediaCommand& command, const std::string& section,
                     std::uint32_t written);
