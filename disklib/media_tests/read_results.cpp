/*
 * Writes a finished run's read statistics to the log and hands them to the caller's totals. The
 * rates and totals are taken from run.readStats as they stand, so they must have been calculated
 * before either function is called. Only counts and averages that follow directly from the
 * counters are worked out here, and the statistics themselves are left unchanged.
 */
#include "disklib/media_tests/read_results.h"

#include <string>
#include <utility>

#include "disklib/media_tests/test_run.h"

void AppendReadSummary(TestRun& run, double minMilliseconds,
                       std::optional<std::int32_t> readBufferBytes) {
    const TransferStatistics& stats = run.readStats;
    // The subtraction is unsigned, so failed must never exceed commands, or the count would wrap
    // to a huge value.
    const std::uint64_t valid = stats.commands - stats.failed;
    // A run without commands shows 0 instead of dividing by zero; 3 failures in 200 commands show
    // 1.50%.
    const double failureRate =
        stats.commands == 0
            ? 0.0
            : static_cast<double>(stats.failed) / static_cast<double>(stats.commands) * 100.0;
    // Divides by the passed reads alone: 0.788 seconds over 197 valid reads gives 4.00 ms. When
    // none passed it shows 0.
    const double average =
        valid == 0 ? 0.0 : stats.sumSeconds * 1000.0 / static_cast<double>(valid);
    auto line = [&run](std::string text, int colour) { run.AppendLine(std::move(text), colour); };

    line(Formatted("Total Read Commands : %d", CounterValue(stats.commands)), kColourSummary);
    line(Formatted("       Total Failed : %d", CounterValue(stats.failed)), kColourSummary);
    line("      Error Message : " + run.lastReadError, kColourSummary);
    line(Formatted("       Failure Rate : %3.2f%%", failureRate), kColourSummary);
    line(Formatted("     Checksum Error : %d", CounterValue(run.checksumErrors)), kColourSummary);
    line(Formatted("    Check Lba Error : %d", CounterValue(run.lbaErrors)), kColourSummary);
    line(Formatted("   Check Time Error : %d", CounterValue(run.timeErrors)), kColourSummary);
    line(Formatted("        Retry Count : %d", run.retryCount), kColourSummary);
    line(Formatted("     SenseKey Retry : %d", run.senseRetryCount), kColourSummary);
    // The key is printed only when its status says it was obtained, so a key of 5 shows as 0x0005;
    // otherwise the fixed text 0xFFFF takes its place.
    line(run.senseStatus == kExecutionPass
             ? Formatted("           SenseKey : 0x%.4X", unsigned{run.senseKey})
             : std::string("           SenseKey : 0xFFFF"),
         kColourSummary);
    line("      Valid Command :", kColourHeading);
    line(Formatted("              Count = %d", CounterValue(valid)), kColourNormal);
    line(Formatted("                Max = %3.2f ms", stats.maxSeconds * 1000.0), kColourNormal);
    line(Formatted("                Min = %3.2f ms", minMilliseconds), kColourNormal);
    line(Formatted("            Average = %3.2f ms", average), kColourNormal);
    line(Formatted("    Total Read Data : %20.2f MB", stats.totalMB), kColourSummary);
    line(Formatted("      Transfer Rate : %20.2f KB/s", stats.rateKBs), kColourSummary);
    line(Formatted(" Max. Tx. Read Data : %20.2f MB", stats.maxRateMB), kColourSummary);
    line(Formatted(" Max. Transfer Rate : %20.2f KB/s", stats.maxRateKBs), kColourSummary);
    line(Formatted(" Min. Tx. Read Data : %20.2f MB", stats.minRateMB), kColourSummary);
    line(Formatted(" Min. Transfer Rate : %20.2f KB/s", stats.minRateKBs), kColourSummary);
    if (readBufferBytes)
        line(Formatted("    ReadBuffer Size : %d Bytes", *readBufferBytes), kColourSummary);
    line("         Start Date : " + run.startDate, kColourDate);
    line("           End Date : " + run.endDate, kColourDate);
    run.AppendPowerLines();
}

// The member pointer selects the block, so different tests can keep separate totals within one
// RdtData.
void StoreReadTotals(TestRun& run, RdtReadTotals RdtData::*block) {
    if (run.args.rdt != nullptr) {
        RdtReadTotals& totals = run.args.rdt->*block;
        // The rate is replaced by each run, while the sums below grow only with accumulate.
        // Accumulated runs of 10 and 15 command seconds leave 25 seconds but only the second run's
        // rate.
        totals.rate = run.readStats.rateKBs;
        if (run.args.accumulate == 1) {
            totals.seconds += static_cast<double>(run.readStats.commandTimer.TotalSeconds());
            totals.failures += static_cast<std::int64_t>(run.readStats.failed);
            totals.bytes += static_cast<std::int64_t>(run.readStats.bytes);
        }
    }
    // Stands outside the null check so that the log is closed even when the caller keeps no
    // totals.
    if (run.args.saveLog == 1) run.CloseSaveLog();
}
