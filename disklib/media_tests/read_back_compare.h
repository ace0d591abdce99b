// The read-back check of a write test: the read-back counted into the run's read statistics, its
// data compared with what was written, the two dumps of a difference, and what a failed read-back
// or a difference does to the run.
#pragma once

#include <cstdint>

class TestRun;
struct MediaCommand;
struct ReadOutcome;

enum class DumpedBuffer { DataIn, Write };

// `length` bytes of a buffer to a time-stamped dump file under the run's save lock.
void DumpTestBuffer(TestRun& run, std::uint32_t length, DumpedBuffer buffer);

// Compares the command's bytes in the data-in buffer with the write buffer as one block. On a
// difference the data read back and then the data written go to two time-stamped dump files
// under the run's save lock. True when they are equal.
bool CompareReadBack(TestRun& run, const MediaCommand& command);

enum class ReadBackEnd { Next, RunEnded };

// After the read-back of a command: one more read command; a failed one counts as failed, a
// passed one enters its times and is compared. The bytes count when the data matched, or when
// the run goes on over a difference (continueOnError). Without continueOnError a failed
// read-back or a difference flushes the target and ends the run: 14 after a difference, the ATA
// read's own result on the ATA path, else 12. A read-back is never retried.
ReadBackEnd CheckReadBack(TestRun& run, const MediaCommand& command, const ReadOutcome& outcome);
