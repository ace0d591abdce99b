// The plan of one pass of a sequential test over its LBA range: whole commands of one length from
// the range's first byte on, then one shorter command for the tail when the range is no multiple
// of that length. Both sequential tests take their commands from it.
#pragma once

#include <cstdint>

struct LbaRange;

// Where one command of a pass lies on the target.
struct PlannedCommand {
    std::int64_t offset = 0;  // bytes
    std::uint32_t length = 0;
};

struct PassPlan {
    std::uint64_t startOffset = 0;    // the range's first byte
    std::uint32_t commandBytes = 0;   // the length of a whole command
    std::uint64_t wholeCommands = 0;  // a range shorter than one command has none
    std::uint32_t remainderBytes = 0;

    // `range` in commands of `commandBytes` (not 0) on sectors of `bytesPerSector`.
    static PassPlan Of(const LbaRange& range, std::uint32_t bytesPerSector,
                       std::uint32_t commandBytes);

    bool HasRemainder() const { return remainderBytes > 0; }
    // The whole commands and the remainder.
    std::uint64_t Total() const { return wholeCommands + (HasRemainder() ? 1 : 0); }
    // The command at `step`: a whole one below wholeCommands, the remainder at wholeCommands.
    PlannedCommand At(std::uint64_t step) const;
};
