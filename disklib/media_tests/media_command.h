// One command of a media test as a value: where it lies on the target, how long it is, its
// first LBA and the time stamp its sectors carry. A test makes it once, where it plans the
// command, and hands it to the fill, the transfer, the stamps, the checks and the log lines; the
// window's progress is published from it and nothing reads that back.
#pragma once

#include <cstdint>
#include <string>

struct MediaCommand {
    std::int64_t offset = 0;     // bytes on the target
    std::uint32_t length = 0;    // bytes
    std::uint64_t firstLba = 0;  // offset / bytes per sector
    std::string lbaText;         // the first LBA as every line shows it
    std::string stamp;  // a write's time stamp "mmddhhnnsszzz", a replayed step's; else empty

    // The command of `length` bytes at `offset` on sectors of `sectorBytes` (not 0).
    static MediaCommand At(std::int64_t offset, std::uint32_t length, std::uint32_t sectorBytes);

    // The length in whole sectors, "%X", as the retry and SaveLog lines show it.
    std::string SectorsText(std::uint32_t sectorBytes) const;
};
