// The replay of a read test: it reads again, in their order, the write commands a write test
// recorded, checks their sectors against each step's stamp, sends a failed read again by the
// retry policy, and ends its loops by the time limit, the data amount or the read limit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disklib/media_tests/read_loops.h"
#include "disklib/media_tests/read_transfer.h"
#include "disklib/media_tests/test_records.h"

class TestRun;

struct ReplayWording {
    std::string testName;       // "DiskDevice-RandomRead", ...
    ReadTransferOptions read;   // how its reads word their failures
    bool announceRepeatedLoop;  // a loop repeated for its time shows its number again
};

class ReadReplay {
  public:
    ReadReplay(TestRun& run, const std::vector<_ACCESS_STEP>* steps, ReplayWording wording)
        : run(run), steps(steps), wording(std::move(wording)) {}

    // 97 at once for an empty queue; else the start date, the amount, the replay count (the
    // queue's size by the replay factor), the 48-bit choice and the run timer from zero.
    LoopEnd SetUp();
    LoopEnd Loops();

  private:
    CommandEnd Step(std::uint64_t stepIndex, LoopEnd& left);

    TestRun& run;
    const std::vector<_ACCESS_STEP>* steps;
    ReplayWording wording;
    std::uint64_t replayCount = 0;
    std::uint64_t passReads = 0;  // reads of the current pass, to end passes that read nothing
};
