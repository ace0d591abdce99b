/*
 * Splits an LBA range into equal commands plus a tail and locates each by its step number.
 */
#include "disklib/media_tests/pass_plan.h"

#include "disklib/media_tests/test_run.h"

PassPlan PassPlan::Of(const LbaRange& range, std::uint32_t bytesPerSector,
                      std::uint32_t commandBytes) {
    PassPlan plan;
    plan.startOffset = range.startLba * bytesPerSector;
    // endLba is inclusive, hence the 1. LBAs 0 to 9 at 512 bytes make 5120 bytes: commands of 2048
    // give two whole ones and a remainder of 1024.
    const std::uint64_t rangeBytes = (range.endLba - range.startLba + 1) * bytesPerSector;
    plan.commandBytes = commandBytes;
    plan.wholeCommands = rangeBytes / commandBytes;
    plan.remainderBytes = static_cast<std::uint32_t>(rangeBytes % commandBytes);
    return plan;
}

PlannedCommand PassPlan::At(std::uint64_t step) const {
    return {static_cast<std::int64_t>(startOffset + step * commandBytes),
            step < wholeCommands ? commandBytes : remainderBytes};
}
