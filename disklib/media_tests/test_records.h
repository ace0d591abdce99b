// What a media test leaves for later runs and for its caller: the recorded write commands that a
// read test can replay, and the per-test totals. Plain records, copied by value.
#pragma once

#include <cstdint>
#include <string>

// One recorded write command.
struct _ACCESS_STEP {
    std::int64_t byteOffset = 0;  // on the target (drive or test file)
    std::uint32_t length = 0;     // bytes, after any shortening at the end of the target
    std::string stamp;            // the 13-character time stamp "mmddhhnnsszzz" of its sectors
};

// The totals of a read test; `rate` (KB/s) describes the last run, the others grow with runs
// that accumulate.
struct RdtReadTotals {
    std::int64_t bytes = 0;
    std::int64_t failures = 0;
    double seconds = 0;
    double rate = 0;
};

// The totals of a write test, with the rates of its writes and of its read-backs.
struct RdtWriteTotals {
    std::int64_t bytes = 0;
    std::int64_t failures = 0;
    double seconds = 0;
    double writeRate = 0;
    double readRate = 0;
};

// Each test writes only its own block.
struct RdtData {
    RdtWriteTotals seqWrite;
    RdtReadTotals seqRead;
    RdtWriteTotals randomWrite;
    RdtReadTotals randomRead;
};
