// The sequential read test: reads an LBA range of the target (the raw drive or a test file) from
// its start to its end in commands of one length, pass after pass, or replays the write commands
// the last sequential write run recorded; it checks the sector stamps of what it reads, retries
// failed replayed reads, and ends with its figures, limits, summary and totals.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/read_results.h"
#include "disklib/media_tests/refused_parameters.h"
#include "disklib/media_tests/retry_policy.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr const char* kTestName = "DiskDevice-SeqRead";

constexpr std::uint64_t kLba48Threshold = 128000000000ull;
// A target of the old 128 GB size is taken as the IDEMA capacity of that class.
constexpr std::uint64_t kOld128GBytes = 128034708480ull;
constexpr std::uint64_t kIdema128GBytes = 128035676160ull;
// The shortest read starts out longer than any real one, so that the first passed read sets it;
// the summary shows it as 0 when no read passed.
constexpr double kNoShortestRead = 9999.0;

constexpr std::uint8_t kReadFileCommandFailed = 12;
constexpr std::uint8_t kDriveSeekFailed = 17;
constexpr std::uint8_t kAccessHistoryIsEmpty = 97;
constexpr std::uint8_t kLbaError = 73;

// How the loops are left: normally (100 % shown), with the result the run ended on, or by an
// immediate return that skips the end of the run.
enum class LoopEnd { Normal, WithResult, Return };

// After one command: the next one, the end of the pass's commands (its time ran out, or a data
// amount was passed in a replay), or the loops left.
enum class CommandEnd { Next, PassEnded, Left };

// The three reads of the test log their failures in slightly different words; the texts stay as
// each read has always written them.
struct FailureTexts {
    bool seekLengthLine;             // a seek that lands elsewhere shows both positions
    bool seekExceptionLine;          // an exception while seeking leaves a line
    const char* readErrorSeparator;  // between the failed read's line and its error text
    const char* exceptionSeparator;  // null: the exception line has no error text
};
constexpr FailureTexts kReplayedRead{true, true, " , ", ", "};
constexpr FailureTexts kFullLengthRead{false, false, " , ", " , "};
constexpr FailureTexts kRemainderRead{false, true, "", nullptr};

struct ReadOutcome {
    bool ok = false;
    double seconds = 0;
    std::uint32_t transferred = 0;  // what the file read counted; a pass-through read, all of it
};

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

    LoopEnd ReplaySetUp();
    LoopEnd ReplayLoop();
    CommandEnd ReplayStep(std::uint64_t stepIndex, LoopEnd& left);

    LoopEnd SequentialSetUp();
    LoopEnd SequentialLoop();
    CommandEnd FullLengthCommand(std::uint64_t commandIndex, LoopEnd& left);
    CommandEnd RemainderCommand(LoopEnd& left);
    CommandEnd AfterSequentialRead(const ReadOutcome& outcome, bool dumpOnFailedCheck,
                                   LoopEnd& left);

    ReadOutcome ReadCommand(const FailureTexts& texts);
    void AppendFailure(const std::string& head, const std::string& tail = {});

    void CalData();
    double SummaryMinMilliseconds() const {
        const double shortest = run.readStats.minSeconds;
        return shortest == kNoShortestRead ? 0.0 : shortest * 1000.0;
    }

    std::uint32_t CommandLength() const;
    double TimeLimit() const { return static_cast<std::uint32_t>(args.testSeconds); }
    bool TimeRemains() const { return args.testSeconds != 0 && TimeLimit() > run.elapsedSeconds; }
    LoopEnd Leave(std::uint8_t result) {
        run.immediateResult = result;
        return LoopEnd::Return;
    }

    TestRun run;
    DiskDevice& device;
    const MediaTestArgs& args;

    // The replay
    std::uint64_t replayCount = 0;
    std::uint64_t passReads = 0;  // reads of the current pass, to end passes that read nothing

    // The sequential part
    std::uint32_t commandBytes = 0;
    std::uint64_t startOffset = 0;
    std::uint64_t commandsPerPass = 0;
    std::uint64_t commandsTotal = 0;
    std::uint32_t remainderBytes = 0;
};

std::uint8_t SeqReadTest::Run() {
    if (auto refused = RefusedParameters()) return *refused;
    return run.RunSections(
        kTestName,
        {[this] { Body(); }, [this] { AppendReadSummary(run, SummaryMinMilliseconds(), {}); },
         [this] { StoreReadTotals(run, &RdtData::seqRead); }});
}

std::uint32_t SeqReadTest::CommandLength() const {
    return args.sectorsPerCommand != 0
               ? run.bytesPerSector * static_cast<std::uint32_t>(args.sectorsPerCommand)
               : static_cast<std::uint32_t>(args.transferKB) * 1024u;
}

std::optional<std::uint8_t> SeqReadTest::RefusedParameters() {
    const bool replay = args.replaySteps == 1;
    auto ownRefusal = [&]() -> const char* {
        // Past the amount a replay's time never ends a loop: it would repeat for ever.
        if (replay && args.targetMB != 0 && args.testSeconds != 0)
            return "Parameter Error - Time Limit With A Data Amount In A Replay";
        if (!replay && CommandLength() == 0) return "Parameter Error - Transfer Length Is 0";
        return nullptr;
    };
    const char* refusal = CommonRefusal(run);
    if (refusal == nullptr) refusal = ownRefusal();
    if (refusal == nullptr) return std::nullopt;
    return Refuse(run, refusal);
}

void SeqReadTest::Body() {
    LoopEnd end = LoopEnd::WithResult;
    if (run.ReadLimitReached(0)) {
        // Earlier runs reached the limit: no command, no start date, no 100 %.
    } else if (args.replaySteps == 1) {
        end = ReplaySetUp();
        if (end == LoopEnd::Normal) end = ReplayLoop();
    } else {
        end = SequentialSetUp();
        if (end == LoopEnd::Normal) end = SequentialLoop();
    }
    if (end == LoopEnd::Return) return;
    if (!run.CloseLoops(end == LoopEnd::Normal)) {
        run.immediateResult = kAllocateReadBufferFailed;
        return;
    }
    RunGuarded(device, run.log, {std::string(kTestName) + "(CalData)", false}, [&] { CalData(); });
}

// ---------------------------------------------------------------------------------------------
// The replay of recorded steps

LoopEnd SeqReadTest::ReplaySetUp() {
    if (args.seqSteps == nullptr || args.seqSteps->empty()) return Leave(kAccessHistoryIsEmpty);
    run.startDate = DateText();
    run.SetUpAmount();
    const double count = static_cast<double>(args.seqSteps->size()) * args.replayFactor;
    // A factor that is negative or no number replays nothing.
    replayCount = count >= 1.0 ? static_cast<std::uint64_t>(std::trunc(count)) : 0;
    run.use48Bit = run.targetBytes > kLba48Threshold;
    run.elapsedSeconds = 0;
    run.runTimer.Restart(true);
    return LoopEnd::Normal;
}

LoopEnd SeqReadTest::ReplayLoop() {
    LoopEnd left = LoopEnd::Normal;
    for (;;) {
        std::uint64_t roundReads = 0;
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            for (;;) {
                run.PublishLoop(loop);
                passReads = 0;
                for (std::uint64_t stepIndex = 0; stepIndex < replayCount; ++stepIndex) {
                    const CommandEnd end = ReplayStep(stepIndex, left);
                    if (end == CommandEnd::Left) return left;
                    if (end == CommandEnd::PassEnded) break;
                }
                roundReads += passReads;
                // A pass that read nothing would repeat without end.
                if (!TimeRemains() || passReads == 0) break;
            }
        }
        if (args.targetMB == 0 || run.bytesDone >= run.bytesTarget || roundReads == 0)
            return LoopEnd::Normal;
    }
}

CommandEnd SeqReadTest::ReplayStep(std::uint64_t stepIndex, LoopEnd& left) {
    auto leave = [&left](LoopEnd how) {
        left = how;
        return CommandEnd::Left;
    };
    if (run.StopRequested()) return leave(LoopEnd::WithResult);
    // Beyond the recorded steps the replay starts again at the first.
    const std::vector<_ACCESS_STEP>& steps = *args.seqSteps;
    const _ACCESS_STEP& step = steps[stepIndex % steps.size()];
    if (step.length == 0) return CommandEnd::Next;
    if (!device.AllocateReadBuffer(step.length)) return leave(Leave(kAllocateReadBufferFailed));
    run.lastCommandLength = step.length;
    run.commandOffset = step.byteOffset;
    const std::int64_t lba = step.byteOffset / static_cast<std::int64_t>(run.bytesPerSector);
    run.PublishLba(lba);

    for (;;) {
        const ReadOutcome outcome = ReadCommand(kReplayedRead);
        if (args.commandDelay > 0.0) run.waitTimer.WaitMilliseconds(args.commandDelay);
        run.LogReplayedCommand(kTestName, outcome.transferred, step.stamp);
        RecordCommand(run.readStats, outcome.ok, device.readLength, outcome.seconds);
        if (outcome.ok) {
            const auto firstLba = static_cast<std::uint64_t>(lba);
            if (const auto failure = run.CheckReadSectors(firstLba, &step.stamp)) {
                run.EndOnFailedCheck(*failure, firstLba, step.stamp, true);
                return leave(LoopEnd::WithResult);
            }
            break;
        }
        const FailureOutcome handled = HandleFailure(run, kReadFailureResults, run.runResult);
        if (handled == FailureOutcome::GoOn) break;
        if (handled == FailureOutcome::EndRun) return leave(LoopEnd::WithResult);
        if (!device.AllocateReadBuffer(step.length)) return leave(Leave(kAllocateReadBufferFailed));
    }

    ++passReads;
    run.bytesDone += device.readLength;
    run.PublishPercent(run.ProgressPercent(stepIndex, replayCount));
    const bool amountPassed = args.targetMB != 0 && run.bytesDone > run.bytesTarget;
    if (amountPassed || run.TimeIsUp()) return CommandEnd::PassEnded;
    if (run.ReadLimitReached(run.bytesDone)) return leave(LoopEnd::Normal);
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return leave(LoopEnd::Normal);
    return CommandEnd::Next;
}

// ---------------------------------------------------------------------------------------------
// The sequential passes

LoopEnd SeqReadTest::SequentialSetUp() {
    run.use48Bit = run.targetBytes > kLba48Threshold;
    if (run.targetBytes == kOld128GBytes) run.targetBytes = kIdema128GBytes;
    run.startDate = DateText();
    commandBytes = CommandLength();
    if (!device.AllocateReadBuffer(commandBytes)) return Leave(kAllocateReadBufferFailed);
    run.lastCommandLength = commandBytes;

    auto startLba = static_cast<std::uint64_t>(args.startLba);
    auto endLba = static_cast<std::uint64_t>(args.endLba);
    if (startLba > endLba) std::swap(startLba, endLba);
    const std::uint64_t sectors = run.targetBytes / run.bytesPerSector;
    if (sectors == 0 || startLba > sectors - 1) return Leave(kLbaError);
    const std::uint64_t lastLba = sectors - 1;
    startOffset = startLba * run.bytesPerSector;
    if (endLba == 0 || endLba > lastLba) endLba = lastLba;

    // A range shorter than one command is read by the remainder command alone.
    const std::uint64_t rangeBytes = (endLba - startLba + 1) * run.bytesPerSector;
    commandsPerPass = rangeBytes / commandBytes;
    remainderBytes = static_cast<std::uint32_t>(rangeBytes % commandBytes);
    commandsTotal = commandsPerPass + (remainderBytes > 0 ? 1 : 0);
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
                if (!device.ResizeReadBuffer(commandBytes, false))
                    return Leave(kAllocateReadBufferFailed);
                run.lastCommandLength = commandBytes;
                for (std::uint64_t index = 0; index < commandsPerPass; ++index) {
                    const CommandEnd end = FullLengthCommand(index, left);
                    if (end == CommandEnd::Left) return left;
                    if (end == CommandEnd::PassEnded) break;
                }
                if (remainderBytes > 0) {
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
    run.commandOffset = static_cast<std::int64_t>(startOffset + commandIndex * commandBytes);
    run.PublishLba(run.commandOffset / static_cast<std::int64_t>(run.bytesPerSector));
    const CommandEnd end = AfterSequentialRead(ReadCommand(kFullLengthRead), true, left);
    if (end != CommandEnd::Next) return end;

    run.PublishPercent(run.ProgressPercent(commandIndex, commandsTotal));
    if (run.TimeIsUp()) return CommandEnd::PassEnded;
    left = LoopEnd::Normal;
    if (run.ReadLimitReached(run.bytesDone)) return CommandEnd::Left;
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return CommandEnd::Left;
    return CommandEnd::Next;
}

CommandEnd SeqReadTest::RemainderCommand(LoopEnd& left) {
    if (!device.AllocateReadBuffer(remainderBytes)) {
        left = Leave(kAllocateReadBufferFailed);
        return CommandEnd::Left;
    }
    run.lastCommandLength = remainderBytes;
    run.commandOffset = static_cast<std::int64_t>(startOffset + commandsPerPass * commandBytes);
    run.PublishLba(run.commandOffset / static_cast<std::int64_t>(run.bytesPerSector));
    const CommandEnd end = AfterSequentialRead(ReadCommand(kRemainderRead), false, left);
    if (end != CommandEnd::Next) return end;

    run.PublishPercent(run.ProgressPercent(commandsTotal, commandsTotal));
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) {
        left = LoopEnd::Normal;
        return CommandEnd::Left;
    }
    return run.TimeIsUp() ? CommandEnd::PassEnded : CommandEnd::Next;
}

// What both sequential commands do after their read: the statistics, the end of the run on a
// failure (no retry here), the sector checks of a passed read, the bytes done.
CommandEnd SeqReadTest::AfterSequentialRead(const ReadOutcome& outcome, bool dumpOnFailedCheck,
                                            LoopEnd& left) {
    RecordCommand(run.readStats, outcome.ok, device.readLength, outcome.seconds);
    left = LoopEnd::WithResult;
    if (outcome.ok) {
        const auto firstLba = static_cast<std::uint64_t>(device.lbaValue);
        if (const auto failure = run.CheckReadSectors(firstLba, nullptr)) {
            run.EndOnFailedCheck(*failure, firstLba, {}, dumpOnFailedCheck);
            return CommandEnd::Left;
        }
    } else if (args.continueOnError == 0) {
        run.EndRun(args.ataTransfer == 1 ? run.runResult : kReadFileCommandFailed);
        return CommandEnd::Left;
    }
    run.bytesDone += device.readLength;
    return CommandEnd::Next;
}

// ---------------------------------------------------------------------------------------------
// The read of one command, on either path

void SeqReadTest::AppendFailure(const std::string& head, const std::string& tail) {
    run.AppendLine(head + " - Lba : 0x" + device.lbaText + tail, kColourError);
}

ReadOutcome SeqReadTest::ReadCommand(const FailureTexts& texts) {
    ReadOutcome outcome;
    HiTimer& timer = run.readStats.commandTimer;
    timer.Start();
    if (args.ataTransfer == 1) {
        const std::uint8_t result = device.ReadFileATA(
            run.deviceHandle, run.log, args.scsiAddress, args.scsiFlag, args.postChunkStep,
            run.commandTimeout, run.use48Bit, args.bufferedPassThrough, device.readLength,
            run.commandOffset, device.dataInBuffer, args.isMaster, args.controlPort,
            args.commandPort, args.taskFileOut, args.previousTaskFileOut);
        if (result == kExecutionPass) {
            outcome.ok = true;
            outcome.transferred = device.readLength;
        } else {
            run.runResult = result;
            AppendFailure("ReadFileATA Error");
        }
    } else {
        auto seekFailed = [&](bool withLine) {
            run.runResult = kDriveSeekFailed;
            run.lastReadError = DiskDevice::GetLastErrorText();
            if (withLine) AppendFailure("Seek Error", " , " + run.lastReadError);
        };
        std::int64_t position = -1;
        bool moved = false;
        bool raised = false;
        try {
            moved = platform::SetFilePointerEx(run.targetHandle, run.commandOffset, &position,
                                               platform::FILE_BEGIN);
        } catch (...) {
            raised = true;
        }
        if (raised) {
            seekFailed(texts.seekExceptionLine);
        } else if (!moved) {
            seekFailed(true);
        } else if (position != run.commandOffset) {
            if (!texts.seekLengthLine) {
                seekFailed(true);
            } else {
                run.runResult = kDriveSeekFailed;
                run.lastReadError = DiskDevice::GetLastErrorText();
                AppendFailure("Seek Length Error ",
                              Formatted(" (Len : 0x%06llX Actual : 0x%06llX)",
                                        static_cast<unsigned long long>(run.commandOffset),
                                        static_cast<unsigned long long>(position)) +
                                  " , " + run.lastReadError);
            }
        } else {
            try {
                std::uint32_t done = 0;
                if (!platform::ReadFile(run.targetHandle, device.dataInBuffer, device.readLength,
                                        &done)) {
                    run.lastReadError = DiskDevice::GetLastErrorText();
                    AppendFailure("ReadFile Error", texts.readErrorSeparator + run.lastReadError);
                } else if (done != device.readLength) {
                    outcome.transferred = done;
                    AppendFailure("ReadFile Data Length Error",
                                  Formatted(" (Len : 0x%06X Actual : 0x%06X)",
                                            unsigned{device.readLength}, unsigned{done}));
                } else {
                    outcome.transferred = done;
                    outcome.ok = true;
                }
            } catch (...) {
                if (texts.exceptionSeparator == nullptr) {
                    AppendFailure("ReadFile Exception Error");
                } else {
                    run.lastReadError = DiskDevice::GetLastErrorText();
                    AppendFailure("ReadFile Exception Error",
                                  texts.exceptionSeparator + run.lastReadError);
                }
            }
        }
    }
    outcome.seconds = static_cast<double>(timer.ElapsedSeconds());
    timer.Stop();
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// The end of the run

void SeqReadTest::CalData() {
    CalculateRunFigures(run.readStats);
    run.DecideResult(run.readStats, true);
}

}  // namespace

std::uint8_t DiskDevice::SeqRead(HANDLE targetHandle, HANDLE deviceHandle,
                                 const MediaTestArgs& args, std::int64_t diskBytes,
                                 std::uint32_t bytesPerSector) {
    SeqReadTest test(*this, targetHandle, deviceHandle, args, diskBytes, bytesPerSector);
    return test.Run();
}
