/*
 * Keeps running figures per command and works out the run's rate at the end. RecordCommand counts
 * each attempt and hands the passed ones to RecordTimes; CalculateRunFigures then needs the final
 * byte count and timer total.
 */
#include "disklib/media_tests/transfer_statistics.h"

namespace {

constexpr double kBytesPerKB = 1024.0;
constexpr double kBytesPerMB = 1024.0 * 1024.0;

}  // namespace

void RecordCommand(TransferStatistics& stats, bool succeeded, std::uint32_t length,
                   double seconds) {
    ++stats.commands;
    if (!succeeded) {
        // A failed command's time is dropped too, so the sum and the extremes cover passed
        // commands only.
        ++stats.failed;
        return;
    }
    stats.bytes += length;
    RecordTimes(stats, length, seconds);
}

void RecordTimes(TransferStatistics& stats, std::uint32_t length, double seconds) {
    if (seconds > stats.maxSeconds) stats.maxSeconds = seconds;
    if (seconds < stats.minSeconds) stats.minSeconds = seconds;
    stats.sumSeconds += seconds;
    // A command measured as taking no time (no counter) has no rate: it enters the times only.
    if (!(seconds > 0.0)) return;
    // For example, 1,048,576 bytes in 0.5 seconds give 1024 / 0.5 = 2048 KB/s.
    const double rate = length / kBytesPerKB / seconds;
    if (rate > stats.maxRateKBs) {
        stats.maxRateKBs = rate;
        stats.maxRateMB = length / kBytesPerMB;
    }
    if (rate < stats.minRateKBs) {
        stats.minRateKBs = rate;
        stats.minRateMB = length / kBytesPerMB;
    }
}

void CalculateRunFigures(TransferStatistics& stats) {
    const double total = static_cast<double>(stats.commandTimer.TotalSeconds());
    if (stats.bytes == 0 || total == 0.0) return;
    stats.rateKBs = static_cast<double>(stats.bytes) / kBytesPerKB / total;
    stats.totalMB = static_cast<double>(stats.bytes) / kBytesPerMB;
}
