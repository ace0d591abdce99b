#include "disklib/media_tests/write_run_end.h"

#include "disklib/media_tests/test_records.h"
#include "disklib/media_tests/test_run.h"

void DecideWriteResult(TestRun& run) {
    CalculateRunFigures(run.writeStats);
    CalculateRunFigures(run.readStats);
    run.DecideResult(run.writeStats, true);
}

void AppendWriteSummary(TestRun& run) {
    const MediaTestArgs& args = run.args;
    auto line = [&run](std::string text, int colour) { run.AppendLine(std::move(text), colour); };
    auto failureRate = [](const TransferStatistics& stats) {
        return stats.commands == 0 ? 0.0
                                   : static_cast<double>(stats.failed) /
                                         static_cast<double>(stats.commands) * 100.0;
    };
    auto validBlock = [&](const TransferStatistics& stats) {
        const std::uint64_t valid = stats.commands - stats.failed;
        const double average =
            valid == 0 ? 0.0 : stats.sumSeconds * 1000.0 / static_cast<double>(valid);
        line("       Valid Command :", kColourHeading);
        line(Formatted("               Count = %d", CounterValue(valid)), kColourNormal);
        line(Formatted("                 Max = %3.2f ms", stats.maxSeconds * 1000.0),
             kColourNormal);
        line(Formatted("                 Min = %3.2f ms", stats.minSeconds * 1000.0),
             kColourNormal);
        line(Formatted("             Average = %3.2f ms", average), kColourNormal);
    };

    const TransferStatistics& write = run.writeStats;
    line(Formatted("Total Write Commands : %d", CounterValue(write.commands)), kColourSummary);
    line(Formatted("  Total Write Failed : %d", CounterValue(write.failed)), kColourSummary);
    line(" Write Error Message : " + run.lastWriteError, kColourSummary);
    line(Formatted("  Write Failure Rate : %3.2f%%", failureRate(write)), kColourSummary);
    line(Formatted("         Retry Count : %d", run.retryCount), kColourSummary);
    line(Formatted("      SenseKey Retry : %d", run.senseRetryCount), kColourSummary);
    line(run.senseStatus == kExecutionPass
             ? Formatted("            SenseKey : 0x%.4X", unsigned{run.senseKey})
             : std::string("            SenseKey : 0xFFFF"),
         kColourSummary);
    validBlock(write);
    line(Formatted("    Total Write Data : %20.2f MB", write.totalMB), kColourSummary);
    line(Formatted("       Transfer Rate : %20.2f KB/s", write.rateKBs), kColourSummary);
    line(Formatted(" Max. Tx. Write Data : %20.2f MB", write.maxRateMB), kColourSummary);
    line(Formatted("  Max. Transfer Rate : %20.2f KB/s", write.maxRateKBs), kColourSummary);
    line(Formatted(" Min. Tx. Write Data : %20.2f MB", write.minRateMB), kColourSummary);
    line(Formatted("  Min. Transfer Rate : %20.2f KB/s", write.minRateKBs), kColourSummary);

    if (args.writeOnly != 1) {
        const TransferStatistics& read = run.readStats;
        line(Formatted(" Total Read Commands : %d", CounterValue(read.commands)), kColourSummary);
        line(Formatted("   Total Read Failed : %d", CounterValue(read.failed)), kColourSummary);
        line("  Read Error Message : " + run.lastReadError, kColourSummary);
        line(Formatted("Total Compare Failed : %d", CounterValue(run.compareFailures)),
             kColourSummary);
        line(Formatted("   Read Failure Rate : %3.2f%%", failureRate(read)), kColourSummary);
        validBlock(read);
        line(Formatted("     Total Read Data : %20.2f MB", read.totalMB), kColourSummary);
        line(Formatted("       Transfer Rate : %20.2f KB/s", read.rateKBs), kColourSummary);
        line(Formatted("  Max. Tx. Read Data : %20.2f MB", read.maxRateMB), kColourSummary);
        line(Formatted("  Max. Transfer Rate : %20.2f KB/s", read.maxRateKBs), kColourSummary);
        line(Formatted("  Min. Tx. Read Data : %20.2f MB", read.minRateMB), kColourSummary);
        line(Formatted("  Min. Transfer Rate : %20.2f KB/s", read.minRateKBs), kColourSummary);
    }
    line("          Start Date : " + run.startDate, kColourDate);
    line("            End Date : " + run.endDate, kColourDate);
    run.AppendPowerLines();
}

void StoreWriteTotals(TestRun& run, RdtWriteTotals& totals) {
    totals.writeRate = run.writeStats.rateKBs;
    totals.readRate = run.readStats.rateKBs;
    if (run.args.accumulate == 1) {
        totals.seconds += static_cast<double>(run.writeStats.commandTimer.TotalSeconds());
        totals.failures += static_cast<std::int64_t>(run.writeStats.failed);
        totals.bytes += static_cast<std::int64_t>(run.writeStats.bytes);
    }
    if (run.args.saveLog == 1) run.CloseSaveLog();
}
