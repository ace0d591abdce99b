// The statistics of one transfer direction of a run (the reads of a read test; the writes and the
// read-backs of a write test), filled after every command.
#pragma once

#include <cstdint>

#include "disklib/drive/hi_timer.h"

struct TransferStatistics {
    std::uint64_t commands = 0;
    std::uint64_t failed = 0;
    std::uint64_t bytes = 0;  // moved by the successful commands
    // Runs around the transfers only; its total is the run's command time.
    HiTimer commandTimer;
    double maxSeconds = 0.0;
    double minSeconds = 3600.0;
    double sumSeconds = 0.0;
    double rateKBs = 0.0;  // over the run, from the end of the run
    double totalMB = 0.0;
    double maxRateKBs = 0.0;  // of a single command, with that command's size
    double maxRateMB = 0.0;
    double minRateKBs = 99999999.0;
    double minRateMB = 0.0;
};

// Enters one command, failed or not, with its length in bytes and its time in seconds.
void RecordCommand(TransferStatistics& stats, bool succeeded, std::uint32_t length, double seconds);
// The times and the single-command rates of a command that passed, without its bytes (a write
// test's read-back counts its bytes only once the compare has decided).
void RecordTimes(TransferStatistics& stats, std::uint32_t length, double seconds);

// The run's rate and total: bytes over the command timer's total; both stay 0 when nothing moved
// or no time was measured.
void CalculateRunFigures(TransferStatistics& stats);
