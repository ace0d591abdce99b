// The plan of a sequential pass: its whole commands, its remainder and where each command lies.
#include "disklib/media_tests/pass_plan.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "disklib/media_tests/test_run.h"

namespace {

struct PlanCase {
    const char* what;
    LbaRange range;
    std::uint32_t commandBytes;
    std::uint64_t wholeCommands;
    std::uint32_t remainderBytes;
    std::uint64_t total;
    std::int64_t lastOffset;  // of the last command
    std::uint32_t lastLength;
};

TEST(PassPlanTest, SplitsARangeIntoWholeCommandsAndATail) {
    const PlanCase cases[] = {
        // 8 sectors from LBA 100 in commands of 64 KiB: the tail alone.
        {"shorter than one command", {100, 107}, 65536, 0, 4096, 1, 51200, 4096},
        // 1024 sectors in commands of 128 sectors.
        {"an exact multiple", {0, 1023}, 65536, 8, 0, 8, 7 * 65536, 65536},
        // LBAs 0-999 in commands of 128 sectors: 7 whole ones and 104 sectors.
        {"a multiple plus a tail", {0, 999}, 65536, 7, 104 * 512, 8, 7 * 65536, 104 * 512},
        // A range beyond 2 TiB keeps its 64-bit offsets.
        {"a start beyond 32 bits",
         {0x100000000ull, 0x100000000ull + 255},
         65536,
         2,
         0,
         2,
         0x100000000ll * 512 + 65536,
         65536},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PassPlan plan = PassPlan::Of(c.range, 512, c.commandBytes);
        EXPECT_EQ(plan.startOffset, c.range.startLba * 512);
        EXPECT_EQ(plan.wholeCommands, c.wholeCommands);
        EXPECT_EQ(plan.remainderBytes, c.remainderBytes);
        EXPECT_EQ(plan.Total(), c.total);
        const PlannedCommand first = plan.At(0);
        EXPECT_EQ(first.offset, static_cast<std::int64_t>(c.range.startLba * 512));
        EXPECT_EQ(first.length, c.wholeCommands > 0 ? c.commandBytes : c.remainderBytes);
        const PlannedCommand last = plan.At(plan.Total() - 1);
        EXPECT_EQ(last.offset, c.lastOffset);
        EXPECT_EQ(last.length, c.lastLength);
        // The commands follow each other without a gap and end with the range.
        std::int64_t next = first.offset;
        for (std::uint64_t step = 0; step < plan.Total(); ++step) {
            EXPECT_EQ(plan.At(step).offset, next);
            next += plan.At(step).length;
        }
        EXPECT_EQ(next, static_cast<std::int64_t>((c.range.endLba + 1) * 512));
    }
}

}  // namespace
