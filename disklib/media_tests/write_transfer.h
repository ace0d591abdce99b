// The write of one command of a write test, on the path its run takes: WRITE DMA through the
// drive handle (the ATA path) or a seek and one WriteFile on the target, of the command's bytes
// from the drive object's write buffer at its offset. Every failure leaves its red line, which
// names the command's first LBA. The transfer never retries: the caller's failure step decides.
#pragma once

#include <cstdint>

#include "disklib/drive/hi_timer.h"
#include "disklib/media_tests/data_length_line.h"

class TestRun;
struct MediaCommand;

struct WriteTransferOptions {
    // The figures of the test's "WriteFile Data Length Error" line.
    DataLengthLabels lengthLabels;
    // An exception of the seek leaves the "Seek Error" line too; otherwise only the result and
    // the error text show it.
    bool seekExceptionLine = true;
    // An exception of the file write also sets the requested sectors that the retry line shows.
    bool exceptionSetsLength = false;
};

struct WriteOutcome {
    bool ok = false;
    double seconds = 0;          // from `timer`, which is stopped again
    std::uint32_t written = 0;   // what WriteFile reported; 0 on the ATA path or without a write
    std::uint8_t ataResult = 1;  // what a failed ATA write returned
    bool volumeFull = false;     // a file write that the target's volume had no room for
};

// Times the write, the seek included, on `timer`. A failed seek gives 17, an exception of the
// file write 13 (the run's result); a failed WriteFile or a short one leaves the result to the
// failure step. The system's text of a failure goes to the run's lastWriteError. An exception
// of the ATA write is not caught here: it ends the test through the test's own guard.
WriteOutcome WriteTransfer(TestRun& run, const MediaCommand& command, HiTimer& timer,
                           const WriteTransferOptions& options);

// After a file write that failed for lack of space on its volume (a program that filled it
// meanwhile, where the file system could not take the test file's blocks when it was sized): no
// fault of the drive, and none a retry mends. The run ends at once with 133 ("Disk Size Is Not
// Enough") and its red line, also when it goes on after failures, and the write counts as no
// command of the drive. True when it ended so.
bool EndsForLackOfSpace(TestRun& run, const WriteOutcome& write);
