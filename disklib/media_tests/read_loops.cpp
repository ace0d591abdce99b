/*
 * Takes a read test from its parameter check to its decided result. RunReadLoops chooses between
 * the replay and the test's own loops, and either is entered only when its set-up ended as Normal.
 * The LoopEnd that comes back steers the ending: Return skips it, leaving immediateResult as the
 * answer, while other values close the loops first and then calculate.
 */
#include "disklib/media_tests/read_loops.h"

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/read_replay.h"
#include "disklib/media_tests/test_run.h"
#include "disklib/media_tests/transfer_statistics.h"

namespace {

LoopEnd Loops(TestRun& run, const ReplayWording& replayWording,
              const std::vector<_ACCESS_STEP>* steps, const std::function<LoopEnd()>& ownSetUp,
              const std::function<LoopEnd()>& ownLoops) {
    if (run.args.replaySteps == 1) {
        ReadReplay replay(run, steps, replayWording);
        const LoopEnd end = replay.SetUp();
        return end == LoopEnd::Normal ? replay.Loops() : end;
    }
    const LoopEnd end = ownSetUp();
    return end == LoopEnd::Normal ? ownLoops() : end;
}

}  // namespace

std::optional<std::uint8_t> RefusedReadParameters(TestRun& run, const char* ownRefusal) {
    const bool checked = run.args.checksum == 1 || run.args.checkLba == 1;
    // One of the two checks is enough to ask for the Checked refusals. A common refusal takes
    // precedence over ownRefusal.
    const char* refusal = run.CommonRefusal(checked ? SectorFields::Checked : SectorFields::None);
    if (refusal == nullptr) refusal = ownRefusal;
    if (refusal == nullptr) return std::nullopt;
    run.AppendLine(refusal, kColourError);
    return kExecutionFail;
}

LoopEnd ReturnAtOnce(TestRun& run, std::uint8_t result) {
    run.immediateResult = result;
    return LoopEnd::Return;
}

void RunReadLoops(TestRun& run, const ReplayWording& replay, const std::vector<_ACCESS_STEP>* steps,
                  LoopEnd limitAtEntry, const std::function<LoopEnd()>& ownSetUp,
                  const std::function<LoopEnd()>& ownLoops, bool commandRateLimits) {
    // Passing 0 asks about the limit before this run has read a byte of its own.
    const LoopEnd end =
        run.ReadLimitReached(0) ? limitAtEntry : Loops(run, replay, steps, ownSetUp, ownLoops);
    if (end == LoopEnd::Return) return;
    if (!run.CloseLoops(end == LoopEnd::Normal)) {
        run.immediateResult = kAllocateReadBufferFailed;
        return;
    }
    RunGuarded(run.device, run.log, {replay.testName + "(CalData)", false}, [&] {
        // The figures come first because DecideResult works from the same statistics.
        CalculateRunFigures(run.readStats);
        run.DecideResult(run.readStats, commandRateLimits);
    });
}
