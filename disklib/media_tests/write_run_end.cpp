/*
 * Turns what a finished write test counted into rates, a result, log lines and running totals. The
 * figures of both directions are worked out in place in run.writeStats and run.readStats, and the
 * summary and the totals only read them from there. So DecideWriteResult has to come first, or the
 * other two take over figures that were not yet calculated.
 */
#include "disklib/media_tests/write_run_end.h"

#include "disklib/media_tests/test_records.h"
#include "disklib/media_tests/test_run.h"

void DecideWriteResult(TestRun& run) {
    // Both calls come before DecideResult because it is handed the write statistics as they stand
    // at that moment. The read figures are calculated here too, though they are not passed on,
    // since the summary and the totals read them later.
    CalculateRunFigures(run.writeStats);
    CalculateRunFigures(run.readStats);
    run.DecideResult(run.writeStats, true);
}

void AppendWriteSummary(TestRun& run) {
    const MediaTestArgs& args = run.args;
    auto line = [&run](std::string text, int colour) { run.AppendLine(std::move(text), colour); };
    // A percentage of the commands issued: 3 failed out of 200 give 1.50. A run that issued no
    // command shows 0.00 instead of dividing by zero.
    auto failureRate = [](const TransferStatistics& stats) {
        return stats.commands == 0 ? 0.0
                                   : static_cast<double>(stats.failed) /
                                         static_cast<double>(stats.commands) * 100.0;
    };
    // The times and rates of one direction: the two blocks differ only in their data labels.
    struct DataLabels {
        const char* total;
        const char* maxRate;
        const char* minRate;
    };
    // The count of valid commands is unsigned, so `failed` must never exceed `commands`, or it
    // would wrap to a huge number.
    auto figures = [&](const TransferStatistics& stats, const DataLabels& labels) {
        const std::uint64_t valid = stats.commands - stats.failed;
        // Seconds become milliseconds, averaged over the valid commands alone: 1.5 s over 100
        // valid commands shows 15.00 ms. When every command failed the average is 0.
        const double average =
            valid == 0 ? 0.0 : stats.sumSeconds * 1000.0 / static_cast<double>(valid);
        line("       Valid Command :", kColourHeading);
        line(Formatted("               Count = %d", CounterValue(valid)), kColourNormal);
        line(Formatted("                 Max = %3.2f ms", stats.maxSeconds * 1000.0),
             kColourNormal);
        line(Formatted("                 Min = %3.2f ms", stats.minSeconds * 1000.0),
             kColourNormal);
        line(Formatted("             Average = %3.2f ms", average), kColourNormal);
        line(labels.total + Formatted("%20.2f MB", stats.totalMB), kColourSummary);
        line(Formatted("       Transfer Rate : %20.2f KB/s", stats.rateKBs), kColourSummary);
        line(labels.maxRate + Formatted("%20.2f MB", stats.maxRateMB), kColourSummary);
        line(Formatted("  Max. Transfer Rate : %20.2f KB/s", stats.maxRateKBs), kColourSummary);
        line(labels.minRate + Formatted("%20.2f MB", stats.minRateMB), kColourSummary);
        line(Formatted("  Min. Transfer Rate : %20.2f KB/s", stats.minRateKBs), kColourSummary);
    };

    const TransferStatistics& write = run.writeStats;
    line(Formatted("Total Write Commands : %d", CounterValue(write.commands)), kColourSummary);
    line(Formatted("  Total Write Failed : %d", CounterValue(write.failed)), kColourSummary);
    line(" Write Error Message : " + run.lastWriteError, kColourSummary);
    line(Formatted("  Write Failure Rate : %3.2f%%", failureRate(write)), kColourSummary);
    line(Formatted("         Retry Count : %d", run.retryCount), kColourSummary);
    line(Formatted("      SenseKey Retry : %d", run.senseRetryCount), kColourSummary);
    // The key is printed only when its status says pass; otherwise a fixed 0xFFFF stands in its
    // place, so that an old or empty key is not taken for a real one. A key of 3 shows as 0x0003.
    line(run.senseStatus == kExecutionPass
             ? Formatted("            SenseKey : 0x%.4X", unsigned{run.senseKey})
             : std::string("            SenseKey : 0xFFFF"),
         kColourSummary);
    figures(write,
            {"    Total Write Data : ", " Max. Tx. Write Data : ", " Min. Tx. Write Data : "});

    if (args.writeOnly != 1) {
        const TransferStatistics& read = run.readStats;
        line(Formatted(" Total Read Commands : %d", CounterValue(read.commands)), kColourSummary);
        line(Formatted("   Total Read Failed : %d", CounterValue(read.failed)), kColourSummary);
        line("  Read Error Message : " + run.lastReadError, kColourSummary);
        line(Formatted("Total Compare Failed : %d", CounterValue(run.compareFailures)),
             kColourSummary);
        line(Formatted("   Read Failure Rate : %3.2f%%", failureRate(read)), kColourSummary);
        figures(read,
                {"     Total Read Data : ", "  Max. Tx. Read Data : ", "  Min. Tx. Read Data : "});
    }
    line("          Start Date : " + run.startDate, kColourDate);
    line("            End Date : " + run.endDate, kColourDate);
    run.AppendPowerLines();
}

void StoreWriteTotals(TestRun& run, RdtWriteTotals& totals) {
    // The rates are replaced on each call, while the sums below grow: after accumulating runs of
    // 10 s and 20 s, `seconds` has grown by 30 but the rates are those of the second run.
    totals.writeRate = run.writeStats.rateKBs;
    totals.readRate = run.readStats.rateKBs;
    if (run.args.accumulate == 1) {
        totals.seconds += static_cast<double>(run.writeStats.commandTimer.TotalSeconds());
        totals.failures += static_cast<std::int64_t>(run.writeStats.failed);
        totals.bytes += static_cast<std::int64_t>(run.writeStats.bytes);
    }
    if (run.args.saveLog == 1) run.CloseSaveLog();
}
