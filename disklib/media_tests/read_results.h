// The end of a read test's run as the two read tests share it: the summary block in the run's
// log and the test's block of the per-test totals.
#pragma once

#include <cstdint>
#include <optional>

#include "disklib/media_tests/test_records.h"

class TestRun;

// The summary of the run's reads, then the power lines. `minMilliseconds` is what the Min line
// shows; `readBufferBytes`, when given, adds the "ReadBuffer Size" line before the dates.
void AppendReadSummary(TestRun& run, double minMilliseconds,
                       std::optional<std::int32_t> readBufferBytes);

// The run's rate into the test's `block` of the caller's totals, and with `accumulate` its
// command seconds, failed reads and read bytes added; then the SaveLog file closed.
void StoreReadTotals(TestRun& run, RdtReadTotals RdtData::*block);
