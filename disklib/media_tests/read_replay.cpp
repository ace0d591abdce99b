/*
 * Reads recorded steps again until the time, the amount or the read limit ends the run. SetUp must
 * have returned Normal before Loops is called, since it calculates replayCount and resets the
 * timer. Loops nests rounds, numbered loops and passes, and each pass calls Step for successive
 * indexes. Step answers whether to take the next step, end the pass or leave altogether, with
 * `left` carrying the reason for leaving. The shared passReads and bytesDone keep the repetition
 * from running on without progress.
 */
#include "disklib/media_tests/read_replay.h"

#include <cmath>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/retry_policy.h"
#include "disklib/media_tests/test_run.h"
#include "disklib/media_tests/transfer_statistics.h"

LoopEnd ReadReplay::SetUp() {
    if (steps == nullptr || steps->empty()) {
        run.immediateResult = kAccessHistoryIsEmpty;
        return LoopEnd::Return;
    }
    run.startDate = DateText();
    run.SetUpAmount();
    // The factor may shorten or lengthen the recording: 1000 steps by 2.5 give 2500 reads, 3 steps
    // by 0.5 give 1.5 and so 1 read, and 3 steps by 0.25 stay below 1 and give none.
    const double count = static_cast<double>(steps->size()) * run.args.replayFactor;
    // A factor that is negative or no number replays nothing.
    replayCount = count >= 1.0 ? static_cast<std::uint64_t>(std::trunc(count)) : 0;
    // Decided once from the size of the whole target, not from each command's address.
    run.use48Bit = run.targetBytes > kLba48Threshold;
    run.elapsedSeconds = 0;
    run.runTimer.Restart(true);
    return LoopEnd::Normal;
}

LoopEnd ReadReplay::Loops() {
    const MediaTestArgs& args = run.args;
    const double timeLimit = static_cast<std::uint32_t>(args.testSeconds);
    LoopEnd left = LoopEnd::Normal;
    for (;;) {
        std::uint64_t roundReads = 0;
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            for (bool firstPass = true;; firstPass = false) {
                if (firstPass || wording.announceRepeatedLoop) run.PublishLoop(loop);
                passReads = 0;
                for (std::uint64_t stepIndex = 0; stepIndex < replayCount; ++stepIndex) {
                    const CommandEnd end = Step(stepIndex, left);
                    if (end == CommandEnd::Left) return left;
                    if (end == CommandEnd::PassEnded) break;
                }
                roundReads += passReads;
                // A pass that read nothing would repeat without end; an amount already reached
                // takes no further pass.
                const bool amountReached = args.targetMB != 0 && run.bytesDone >= run.bytesTarget;
                // With testSeconds at 0 each loop makes a single pass; otherwise passes repeat
                // while the elapsed time is below the limit.
                const bool timeRemains = args.testSeconds != 0 && timeLimit > run.elapsedSeconds;
                if (!timeRemains || passReads == 0 || amountReached) break;
            }
        }
        // Another round starts only when an amount is set, is not yet reached and this round read
        // something. With one loop moving 40 MB per round and an amount of 100 MB, the totals of
        // 40 and 80 lead to further rounds and the third round reaches the end.
        if (args.targetMB == 0 || run.bytesDone >= run.bytesTarget || roundReads == 0)
            return LoopEnd::Normal;
    }
}

CommandEnd ReadReplay::Step(std::uint64_t stepIndex, LoopEnd& left) {
    DiskDevice& device = run.device;
    const MediaTestArgs& args = run.args;
    auto leave = [&left](LoopEnd how) {
        left = how;
        return CommandEnd::Left;
    };
    auto noBuffer = [&] {
        run.immediateResult = kAllocateReadBufferFailed;
        return leave(LoopEnd::Return);
    };
    if (run.StopRequested()) return leave(LoopEnd::WithResult);
    // Beyond the recorded steps the replay starts again at the first.
    const _ACCESS_STEP& step = (*steps)[stepIndex % steps->size()];
    // Skipped before passReads grows, so a recording made up only of empty steps ends after one
    // pass instead of repeating for its time or amount.
    if (step.length == 0) return CommandEnd::Next;
    if (!device.AllocateReadBuffer(step.length)) return noBuffer();
    run.lastCommandLength = step.length;
    MediaCommand command = MediaCommand::At(step.byteOffset, step.length, run.bytesPerSector);
    command.stamp = step.stamp;
    run.PublishLba(command);

    // Sends the same command until it passes, is given up with GoOn or ends the run.
    for (;;) {
        const ReadOutcome outcome =
            ReadTransfer(run, command, run.readStats.commandTimer, wording.read);
        if (args.commandDelay > 0.0) run.waitTimer.WaitMilliseconds(args.commandDelay);
        // A pass-through read that passed moved all it was asked for.
        const std::uint32_t moved =
            args.ataTransfer == 1 && outcome.ok ? command.length : outcome.transferred;
        run.LogReplayedCommand(wording.testName, command, moved);
        // Called for every attempt, whereas passReads and bytesDone below grow once per step
        // however many retries it took.
        RecordCommand(run.readStats, outcome.ok, command.length, outcome.seconds);
        if (outcome.ok) {
            if (const auto failure = run.CheckReadSectors(command, true)) {
                run.EndOnFailedCheck(*failure, command, true);
                return leave(LoopEnd::WithResult);
            }
            break;
        }
        const FailureOutcome handled =
            HandleFailure(run, command, kReadFailureResults, run.runResult);
        if (handled == FailureOutcome::GoOn) break;
        if (handled == FailureOutcome::EndRun) return leave(LoopEnd::WithResult);
        if (!device.AllocateReadBuffer(step.length)) return noBuffer();
    }

    ++passReads;
    // A step given up after a failure also counts with its full length, so failing reads still
    // bring the amount to its end.
    run.bytesDone += command.length;
    run.PublishPercent(run.ProgressPercent(stepIndex, replayCount));
    // Going over the amount only ends the pass, while hitting it exactly leaves the loops further
    // down. With a bytesTarget of 1,048,576, the sixteenth read of 65,536 bytes lands on it and
    // leaves; the eleventh read of 98,304 bytes makes 1,081,344 and ends the pass.
    const bool amountPassed = args.targetMB != 0 && run.bytesDone > run.bytesTarget;
    if (amountPassed || run.TimeIsUp()) return CommandEnd::PassEnded;
    if (run.ReadLimitReached(run.bytesDone)) return leave(LoopEnd::Normal);
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return leave(LoopEnd::Normal);
    return CommandEnd::Next;
}
