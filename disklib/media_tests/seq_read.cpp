// The sequential read test: reads an LBA range of the target (the raw drive or a test file) from
// its start to its end in commands of one length, pass after pass, or replays the write commands
// the last sequential write run recorded; it checks the sector stamps of what it reads, retries
// failed replayed reads, and ends with its figures, limits, summary and totals.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/pass_plan.h"
#include "disklib/media_tests/read_loops.h"
#include "disklib/media_tests/read_replay.h"
#include "disklib/media_tests/read_results.h"
#include "disklib/media_tests/read_transfer.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr const char* kSeqReadName = "DiskDevice-SeqRead";

// The shortest read starts out longer than any real one, so that the first passed read sets it;
// the summary shows it as 0 when no read passed.
constexpr double kNoShortestRead = 9999.0;

// The three reads of the test log their failures in slightly different words; the texts stay as
// each read has always written them. No exception of a read changes the run's result here.
ReadTransferOptions SequentialRead(bool seekLengthLine, bool seekExceptionLine,
                                   const char* readErrorSeparator, const char* exceptionSeparator) {
    ReadTransferOptions options;
    options.readErrorSeparator = readErrorSeparator;
    options.seekLengthLine = seekLengthLine;
    options.seekExceptionLine = seekExceptionLine;
    options.exceptionSeparator = exceptionSeparator;
    options.exceptionFailsRun = false;
    return options;
}
const ReadTransferOptions kReplayedSequentialRead = SequentialRead(true, true, " , ", ", ");
const ReadTransferOptions kFullLengthRead = SequentialRead(false, false, " , ", " , ");
const ReadTransferOptions kRemainderRead = SequentialRead(false, true, "", nullptr);

class SeqReadTest {
  public:
    SeqReadTest(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                const MediaTestArgs& args, std::int64_t diskBytes, std::uint32_t bytesPerSector)
        : run(device, args, targetHandle, deviceHandle, diskBytes, bytesPerSector),
          device(device),
          args(args) {
        run.readStats.minSeconds = kNoShortestRead;
    }

    std::uint8_t Run();

  private:
    std::optional<std::uint8_t> RefusedParameters();
    void Body();

    LoopEnd SequentialSetUp();
    LoopEnd SequentialLoop();
    CommandEnd FullLengthCommand(std::uint64_t commandIndex, LoopEnd& left);
    CommandEnd RemainderCommand(LoopEnd& left);
    CommandEnd AfterSequentialRead(const MediaCommand& command, const ReadOutcome& outcome,
                                   bool dumpOnFailedCheck, LoopEnd& left);

    double SummaryMinMilliseconds() const {
        const double shortest = run.readStats.minSeconds;
        return shortest == kNoShortestRead ? 0.0 : shortest * 1000.0;
    }

    bool TimeRemains() const {
        return args.testSeconds != 0 && TimeLimitSeconds(args) > run.elapsedSeconds;
    }

    TestRun run;
    DiskDevice& device;
    const MediaTestArgs& args;

    PassPlan plan;  // the sequential part
};

std::uint8_t SeqReadTest::Run() {
    if (auto refused = RefusedParameters()) return *refused;
    return run.RunSections(
        kSeqReadName,
        {[this] { Body(); }, [this] { AppendReadSummary(run, SummaryMinMilliseconds(), {}); },
         [this] { StoreReadTotals(run, &RdtData::seqRead); }});
}

std::optional<std::uint8_t> SeqReadTest::RefusedParameters() {
    const bool replay = args.replaySteps == 1;
    const char* ownRefusal = nullptr;
    if (replay && args.targetMB != 0 && args.testSeconds != 0) {
        // Past the amount a replay's time never ends a loop: it would repeat for ever.
        ownRefusal = "Parameter Error - Time Limit With A Data Amount In A Replay";
    } else if (!replay && run.FixedLength() == 0) {
        ownRefusal = "Parameter Error - Transfer Length Is 0";
    }
    return RefusedReadParameters(run, ownRefusal);
}

void SeqReadTest::Body() {
    // Earlier runs reached the read limit: no command, no start date, no 100 %.
    RunReadLoops(
        run, {kSeqReadName, kReplayedSequentialRead, true}, args.seqSteps, LoopEnd::WithResult,
        [this] { return SequentialSetUp(); }, [this] { return SequentialLoop(); }, true);
}

// ---------------------------------------------------------------------------------------------
// The sequential passes

LoopEnd SeqReadTest::SequentialSetUp() {
    run.SetUpCommandSize();
    run.startDate = DateText();
    const std::uint32_t commandBytes = run.FixedLength();
    if (!device.AllocateReadBuffer(commandBytes))
        return ReturnAtOnce(run, kAllocateReadBufferFailed);
    run.lastCommandLength = commandBytes;

    const std::optional<LbaRange> range = run.TestRange();
    if (!range) return ReturnAtOnce(run, kLbaError);
    // A range shorter than one command is read by the remainder command alone.
    plan = PassPlan::Of(*range, run.bytesPerSector, commandBytes);
    run.SetUpAmount();
    return LoopEnd::Normal;
}

LoopEnd SeqReadTest::SequentialLoop() {
    LoopEnd left = LoopEnd::Normal;
    for (;;) {
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            if (run.StopRequested()) return LoopEnd::WithResult;
            run.PublishLoop(loop);
            if (args.testSeconds != 0) {
                run.elapsedSeconds = 0;
                run.runTimer.Restart(true);
            }
            for (bool firstPass = true;; firstPass = false) {
                // Each repetition of a pass asks for a stop too: a pass of the remainder command
                // alone has no other place that would.
                if (!firstPass && run.StopRequested()) return LoopEnd::WithResult;
                // After a remainder command the full-length commands have their length again.
                if (!device.ResizeReadBuffer(plan.commandBytes, false))
                    return ReturnAtOnce(run, kAllocateReadBufferFailed);
                run.lastCommandLength = plan.commandBytes;
                for (std::uint64_t index = 0; index < plan.wholeCommands; ++index) {
                    const CommandEnd end = FullLengthCommand(index, left);
                    if (end == CommandEnd::Left) return left;
                    if (end == CommandEnd::PassEnded) break;
                }
                if (plan.HasRemainder()) {
                    const CommandEnd end = RemainderCommand(left);
                    if (end == CommandEnd::Left) return left;
                    // The loop's time ran out with the remainder: the loops end.
                    if (end == CommandEnd::PassEnded) return LoopEnd::Normal;
                }
                if (!TimeRemains()) break;
            }
        }
        if (args.targetMB == 0 || run.bytesDone >= run.bytesTarget) return LoopEnd::Normal;
    }
}

CommandEnd SeqReadTest::FullLengthCommand(std::uint64_t commandIndex, LoopEnd& left) {
    if (run.StopRequested()) {
        left = LoopEnd::WithResult;
        return CommandEnd::Left;
    }
    const PlannedCommand planned = plan.At(commandIndex);
    const MediaCommand command =
        MediaCommand::At(planned.offset, planned.length, run.bytesPerSector);
    run.PublishLba(command);
    const CommandEnd end = AfterSequentialRead(
        command, ReadTransfer(run, command, run.readStats.commandTimer, kFullLengthRead), true,
        left);
    if (end != CommandEnd::Next) return end;

    run.PublishPercent(run.ProgressPercent(commandIndex, plan.Total()));
    if (run.TimeIsUp()) return CommandEnd::PassEnded;
    left = LoopEnd::Normal;
    if (run.ReadLimitReached(run.bytesDone)) return CommandEnd::Left;
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return CommandEnd::Left;
    return CommandEnd::Next;
}

CommandEnd SeqReadTest::RemainderCommand(LoopEnd& left) {
    const PlannedCommand tail = plan.At(plan.wholeCommands);
    if (!device.AllocateReadBuffer(tail.length)) {
        left = ReturnAtOnce(run, kAllocateReadBufferFailed);
        return CommandEnd::Left;
    }
    run.lastCommandLength = tail.length;
    const MediaCommand command = MediaCommand::At(tail.offset, tail.length, run.bytesPerSector);
    run.PublishLba(command);
    const CommandEnd end = AfterSequentialRead(
        command, ReadTransfer(run, command, run.readStats.commandTimer, kRemainderRead), false,
        left);
    if (end != CommandEnd::Next) return end;

    run.PublishPercent(run.ProgressPercent(plan.Total(), plan.Total()));
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) {
        left = LoopEnd::Normal;
        return CommandEnd::Left;
    }
    return run.TimeIsUp() ? CommandEnd::PassEnded : CommandEnd::Next;
}

// What both sequential commands do after their read: the statistics, the end of the run on a
// failure (no retry here), the sector checks of a passed read, the bytes done.
CommandEnd SeqReadTest::AfterSequentialRead(const MediaCommand& command, const ReadOutcome& outcome,
                                            bool dumpOnFailedCheck, LoopEnd& left) {
    RecordCommand(run.readStats, outcome.ok, command.length, outcome.seconds);
    left = LoopEnd::WithResult;
    if (outcome.ok) {
        if (const auto failure = run.CheckReadSectors(command, false)) {
            run.EndOnFailedCheck(*failure, command, dumpOnFailedCheck);
            return CommandEnd::Left;
        }
    } else if (args.continueOnError == 0) {
        run.EndRun(FailedTransferResult(args, run.runResult, kReadFileCommandFailed));
        return CommandEnd::Left;
    }
    run.bytesDone += command.length;
    return CommandEnd::Next;
}

}  // namespace

std::uint8_t SeqRead(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                     const MediaTestArgs& args, std::int64_t diskBytes,
                     std::uint32_t bytesPerSector) {
    SeqReadTest test(device, targetHandle, deviceHandle, args, diskBytes, bytesPerSector);
    return test.Run();
}
