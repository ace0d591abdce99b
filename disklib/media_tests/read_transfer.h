// The read of one command of a media test, on the path its run takes: READ DMA through the drive
// handle (the ATA path) or a seek and one ReadFile on the target, of the command's bytes at its
// offset into the drive object's data-in buffer (which holds at least that many). Every failure
// leaves its red line, which names the command's first LBA.
#pragma once

#include <cstdint>

#include "disklib/drive/hi_timer.h"
#include "disklib/media_tests/data_length_line.h"

class TestRun;
struct MediaCommand;

struct ReadTransferOptions {
    // What stands before the system's text in the "ReadFile Error" line.
    const char* readErrorSeparator = " , ";
    // An exception of the ATA read is caught here (12 and its line); otherwise it ends the test
    // through the test's own guard.
    bool guardAtaRead = false;
    // The figures of the test's "ReadFile Data Length Error" line.
    DataLengthLabels lengthLabels;
    // A seek that lands elsewhere shows both positions ("Seek Length Error").
    bool seekLengthLine = false;
    // An exception while seeking leaves the "Seek Error" line.
    bool seekExceptionLine = true;
    // What stands before the system's text in the "ReadFile Exception Error" line; null: the
    // line alone, and the last read error is kept.
    const char* exceptionSeparator = " , ";
    // An exception of the file read makes the result 12.
    bool exceptionFailsRun = true;
    // A write test's read-back: the buffer starts as the complement of the bytes written.
    bool readBack = false;
};

// `options` as a write test's read-back.
inline ReadTransferOptions ReadBackOptions(ReadTransferOptions options) {
    options.readBack = true;
    return options;
}

struct ReadOutcome {
    bool ok = false;
    double seconds = 0;             // from `timer`, which is stopped again
    std::uint32_t transferred = 0;  // what ReadFile reported
    std::uint8_t ataResult = 1;     // what a failed ATA read returned
};

// Times the read, the seek included, on `timer`. Before it, the buffer is set to bytes that
// cannot pass for what the command should bring: a read-back's starts as the complement of the
// bytes written, a checked read's as sectors that fail its checks. A drive that acknowledges a
// read but moves nothing then fails the compare or the checks, whatever the data.
ReadOutcome ReadTransfer(TestRun& run, const MediaCommand& command, HiTimer& timer,
                         const ReadTransferOptions& options);
