// The read of one command of a read test, through the pass-through read or by a seek and a file
// read of the target, timed on the run's read timer, with the red line of a failed read.
#pragma once

#include <cstdint>

class TestRun;

struct ReadOutcome {
    bool ok = false;
    double seconds = 0;
    // What the file read counted; a pass-through read that passed moved all it was asked for.
    std::uint32_t transferred = 0;
};

// The read tests and their kinds of read have always worded some failures differently; each
// keeps its words.
struct ReadFailureTexts {
    bool seekLengthLine;             // a seek that lands elsewhere shows both positions
    bool seekExceptionLine;          // an exception while seeking leaves a line
    const char* readErrorSeparator;  // between a failed read's line and its error text
    const char* exceptionSeparator;  // null: the exception line alone, the last error kept
    bool exceptionFailsRun;          // an exception of the file read makes the result 12
    bool catchAtaException;          // an exception of the pass-through read is a failed read (12)
};

// Reads the drive object's readLength bytes at the run's commandOffset into its read buffer.
// A failure sets the run's result where the texts say so (the pass-through read's own result,
// 17 for a seek) and its last read error.
ReadOutcome ReadOneCommand(TestRun& run, const ReadFailureTexts& texts);
