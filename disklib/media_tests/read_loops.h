// The frame of a read test's loops: how its loops and commands are left, and the run of the
// loops (the replay of recorded steps, or the test's own) between the read limit at entry and
// the figures of the end of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "disklib/media_tests/step_end.h"
#include "disklib/media_tests/test_arguments.h"
#include "disklib/media_tests/test_records.h"

class TestRun;
struct ReplayWording;

// The refusals of a read test before its first command: the common ones (sectors too small for
// the sector checks asked for among them), then `ownRefusal` (null: none). The red line is
// logged and the refused run's result (0) given.
std::optional<std::uint8_t> RefusedReadParameters(TestRun& run, const char* ownRefusal);

// An immediate return of the loops with `result`, skipping the end of the run.
LoopEnd ReturnAtOnce(TestRun& run, std::uint8_t result);

// The time limit as the loops compare it: testSeconds taken as unsigned.
inline double TimeLimitSeconds(const MediaTestArgs& args) {
    return static_cast<std::uint32_t>(args.testSeconds);
}

// Unless earlier runs already reached the read limit (then the loops count as left by
// `limitAtEntry`): the replay of `steps` when the run asks for one, else the test's own set-up
// and, when it went well, its loops. Then, unless they returned at once, the read buffer is set
// back (15 when it cannot be) and, in the section "<test name>(CalData)", the run's figures are
// taken and its result decided (`commandRateLimits`: with the single-command rate limits).
void RunReadLoops(TestRun& run, const ReplayWording& replay, const std::vector<_ACCESS_STEP>* steps,
                  LoopEnd limitAtEntry, const std::function<LoopEnd()>& ownSetUp,
                  const std::function<LoopEnd()>& ownLoops, bool commandRateLimits);
