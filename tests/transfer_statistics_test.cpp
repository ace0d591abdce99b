// The statistics of one transfer direction of a media-test run.
#include "disklib/media_tests/transfer_statistics.h"

#include <gtest/gtest.h>

#include "tests/support/fake_backend.h"

namespace {

// The fake backend gives the timer a clock that a test moves by hand. `fake` is declared before
// `installed` because members are initialised in that order and the second uses the first.
class TransferStatisticsTest : public ::testing::Test {
  protected:
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    TransferStatistics stats;
};

TEST_F(TransferStatisticsTest, StartsWithTheFiguresASummaryShowsWhenNothingPassed) {
    // The minima start high so that the first passed command can undercut them.
    EXPECT_EQ(stats.minSeconds, 3600.0);
    EXPECT_EQ(stats.minRateKBs, 99999999.0);
    EXPECT_EQ(stats.maxSeconds, 0.0);
    EXPECT_EQ(stats.maxRateKBs, 0.0);
}

TEST_F(TransferStatisticsTest, AFailedCommandCountsAndChangesNothingElse) {
    RecordCommand(stats, false, 524288, 0.01);
    EXPECT_EQ(stats.commands, 1u);
    EXPECT_EQ(stats.failed, 1u);
    EXPECT_EQ(stats.bytes, 0u);
    EXPECT_EQ(stats.sumSeconds, 0.0);
    EXPECT_EQ(stats.minSeconds, 3600.0);
    EXPECT_EQ(stats.maxRateKBs, 0.0);
}

TEST_F(TransferStatisticsTest, TheFirstPassedCommandSetsBothExtremes) {
    RecordCommand(stats, true, 524288, 0.01);
    EXPECT_EQ(stats.bytes, 524288u);
    EXPECT_EQ(stats.maxSeconds, 0.01);
    EXPECT_EQ(stats.minSeconds, 0.01);
    // 524288 bytes are 512 KB, and 512 / 0.01 is 51200.
    EXPECT_DOUBLE_EQ(stats.maxRateKBs, 51200.0);
    EXPECT_DOUBLE_EQ(stats.minRateKBs, 51200.0);
    // This is the size of the command that set the extreme, 524288 / 1048576, not a rate.
    EXPECT_EQ(stats.maxRateMB, 0.5);
    EXPECT_EQ(stats.minRateMB, 0.5);
}

TEST_F(TransferStatisticsTest, OfTwoEqualRatesTheEarlierCommandStays) {
    RecordCommand(stats, true, 524288, 0.01);
    RecordCommand(stats, true, 1048576, 0.02);  // the same 51,200 KB/s
    // If an equal rate replaced the extreme, 1.0 would stand here.
    EXPECT_EQ(stats.maxRateMB, 0.5);
    EXPECT_EQ(stats.minRateMB, 0.5);
    EXPECT_DOUBLE_EQ(stats.sumSeconds, 0.03);
}

TEST_F(TransferStatisticsTest, ACommandOfAnHourOrLongerDoesNotLowerTheShortestTime) {
    RecordCommand(stats, true, 512, 3600.0);
    // 3600 is not below the starting minimum, which therefore stays.
    EXPECT_EQ(stats.minSeconds, 3600.0);
    EXPECT_EQ(stats.maxSeconds, 3600.0);
}

TEST_F(TransferStatisticsTest, ACommandMeasuredAsTakingNoTimeEntersTheTimesButNoRate) {
    // A rate would need a division by zero, so both extremes keep their starting values.
    RecordCommand(stats, true, 512, 0.0);
    EXPECT_EQ(stats.minSeconds, 0.0);
    EXPECT_EQ(stats.maxRateKBs, 0.0);
    EXPECT_EQ(stats.minRateKBs, 99999999.0);
}

TEST_F(TransferStatisticsTest, TheRunRateDividesThePassedBytesByTheTimeOfAllCommands) {
    // The timer has not run yet, so the rate must come out as 0.
    CalculateRunFigures(stats);
    EXPECT_EQ(stats.rateKBs, 0.0);
    EXPECT_EQ(stats.totalMB, 0.0);
    stats.commandTimer.Start();
    fake->AdvanceSeconds(2.0);
    stats.commandTimer.Stop();
    stats.bytes = 1048576;
    CalculateRunFigures(stats);
    // 1048576 bytes are 1024 KB, spread over 2 seconds.
    EXPECT_DOUBLE_EQ(stats.rateKBs, 512.0);
    EXPECT_EQ(stats.totalMB, 1.0);
}

}  // namespace
