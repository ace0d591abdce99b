// The random read test: reads a range of the target (the raw drive or a test file) at random
// sectors, or replays the write commands the last random write run recorded, optionally checking
// the sector stamps of what it reads; then the end of the run with its figures, limits, summary
// and totals.
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/read_results.h"
#include "disklib/media_tests/refused_parameters.h"
#include "disklib/media_tests/retry_policy.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr const char* kTestName = "DiskDevice-RandomRead";

constexpr std::uint64_t kLba48Threshold = 128000000000ull;
// A target of the old 128 GB size is taken as the IDEMA capacity of that class.
constexpr std::uint64_t kOld128GBytes = 128034708480ull;
constexpr std::uint64_t kIdema128GBytes = 128035676160ull;
constexpr std::uint32_t kDefaultRandomSectors = 10240;
constexpr std::uint32_t kRandomLengthUnit = 512;
// Random lengths beyond this many sectors would not fit a 32-bit byte count.
constexpr int kLargestRandomSectors = 8388607;

constexpr std::uint8_t kReadFileCommandFailed = 12;
constexpr std::uint8_t kDriveSeekFailed = 17;
constexpr std::uint8_t kAccessHistoryIsEmpty = 97;
constexpr std::uint8_t kLbaError = 73;

// How a loop is left: normally (the closing steps set 100 %), with the result it set, or by an
// immediate return that skips the end of the run.
enum class LoopEnd { Normal, WithResult, Return };

// After one command: the next one, the end of the batch (the time ran out), or the loop left.
enum class CommandEnd { Next, BatchEnded, Left };

struct ReadOutcome {
    bool ok = false;
    double seconds = 0;
    std::uint32_t transferred = 0;
};

class RandomReadTest {
  public:
    RandomReadTest(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                   const MediaTestArgs& args, std::int64_t diskBytes, std::uint32_t bytesPerSector)
        : run(device, args, targetHandle, deviceHandle, diskBytes, bytesPerSector),
          device(device),
          args(args) {}

    std::uint8_t Run();

  private:
    std::optional<std::uint8_t> RefusedParameters();
    void Body();

    LoopEnd RandomSetUp();
    LoopEnd RandomLoop();
    CommandEnd RandomCommand(std::uint32_t index, LoopEnd& left);

    LoopEnd ReplaySetUp();
    LoopEnd ReplayLoop();
    CommandEnd ReplayStep(std::uint64_t stepIndex, LoopEnd& left);
    void AfterReplayedRead(const _ACCESS_STEP& step, const ReadOutcome& outcome);

    ReadOutcome ReadCommand(bool replay);
    void AppendFailure(const std::string& head, const std::string& tail = {});

    void CalData();

    std::uint32_t FixedLength() const;
    double TimeLimit() const { return static_cast<std::uint32_t>(args.testSeconds); }
    LoopEnd Leave(std::uint8_t result) {
        run.immediateResult = result;
        return LoopEnd::Return;
    }

    TestRun run;
    DiskDevice& device;
    const MediaTestArgs& args;

    std::uint64_t startLba = 0;
    std::uint64_t endLba = 0;
    std::uint32_t blockCount = 0;
    std::uint32_t lengthModulus = 0;
    std::uint64_t replayCount = 0;
    std::uint64_t passReads = 0;  // reads of the current pass, to end passes that read nothing
};

std::uint8_t RandomReadTest::Run() {
    if (auto refused = RefusedParameters()) return *refused;
    return run.RunSections(
        kTestName,
        {[this] { Body(); },
         [this] { AppendReadSummary(run, run.readStats.minSeconds * 1000.0, run.readBufferSize); },
         [this] { StoreReadTotals(run, &RdtData::randomRead); }});
}

std::uint32_t RandomReadTest::FixedLength() const {
    return args.sectorsPerCommand > 0
               ? static_cast<std::uint32_t>(args.sectorsPerCommand) * run.bytesPerSector
               : static_cast<std::uint32_t>(args.transferKB) * 1024u;
}

// Parameter sets that would divide by zero, never end, or send file offsets to the drive as
// LBAs: refused before any command, with a red line.
std::optional<std::uint8_t> RandomReadTest::RefusedParameters() {
    const bool replay = args.replaySteps == 1;
    auto ownRefusal = [&]() -> const char* {
        if (replay) return nullptr;
        if (args.commandCount == 0 && (args.testSeconds != 0 || args.targetMB != 0))
            return "Parameter Error - Command Count 0 With A Time Limit Or Data Amount";
        if (args.randomLength == 1 &&
            (args.maxRandomSectors < 0 || args.maxRandomSectors > kLargestRandomSectors))
            return "Parameter Error - Random Length Out Of Range";
        if (args.randomLength != 1 && FixedLength() == 0)
            return "Parameter Error - Transfer Length Is 0";
        return nullptr;
    };
    const char* refusal = CommonRefusal(run);
    if (refusal == nullptr) refusal = ownRefusal();
    if (refusal == nullptr) return std::nullopt;
    return Refuse(run, refusal);
}

void RandomReadTest::Body() {
    LoopEnd end = LoopEnd::Normal;
    if (run.ReadLimitReached(0)) {
        // The limit was reached by earlier runs: no command, no start date.
    } else if (args.replaySteps == 1) {
        end = ReplaySetUp();
        if (end == LoopEnd::Normal) end = ReplayLoop();
    } else {
        end = RandomSetUp();
        if (end == LoopEnd::Normal) end = RandomLoop();
    }
    if (end == LoopEnd::Return) return;
    if (!run.CloseLoops(end == LoopEnd::Normal)) {
        run.immediateResult = kAllocateReadBufferFailed;
        return;
    }
    RunGuarded(device, run.log, {std::string(kTestName) + "(CalData)", false}, [&] { CalData(); });
}

// ---------------------------------------------------------------------------------------------
// The random-address loop

LoopEnd RandomReadTest::RandomSetUp() {
    if (args.randomLength == 1) {
        const std::uint32_t longest =
            args.maxRandomSectors == 0
                ? kDefaultRandomSectors * kRandomLengthUnit
                : static_cast<std::uint32_t>(args.maxRandomSectors) * kRandomLengthUnit;
        if (!device.AllocateReadBuffer(longest)) {
            run.runResult = kAllocateReadBufferFailed;
            return LoopEnd::WithResult;
        }
    }
    run.use48Bit = run.targetBytes > kLba48Threshold;
    if (run.targetBytes == kOld128GBytes) run.targetBytes = kIdema128GBytes;
    lengthModulus = args.maxRandomSectors == 0
                        ? kDefaultRandomSectors + 1
                        : static_cast<std::uint32_t>(args.maxRandomSectors) + 1;
    run.startDate = DateText();

    const std::uint32_t length = FixedLength();
    run.readBufferSize = static_cast<std::int32_t>(length);
    if (!device.AllocateReadBuffer(length)) return Leave(kAllocateReadBufferFailed);
    run.lastCommandLength = length;

    startLba = static_cast<std::uint64_t>(args.startLba);
    endLba = static_cast<std::uint64_t>(args.endLba);
    if (startLba > endLba) std::swap(startLba, endLba);
    const std::uint64_t sectors = run.targetBytes / run.bytesPerSector;
    if (sectors == 0 || startLba > sectors - 1) return Leave(kLbaError);
    const std::uint64_t lastLba = sectors - 1;
    if (endLba == 0 || endLba > lastLba) endLba = lastLba;

    const std::uint64_t rangeBytes = (endLba - startLba + 1) * run.bytesPerSector;
    if (rangeBytes < length) {
        run.AppendLine("Parameter Error - Lba Range Shorter Than One Transfer", kColourError);
        return Leave(kLbaError);
    }
    blockCount = static_cast<std::uint32_t>((rangeBytes - length) / run.bytesPerSector);
    run.SetUpAmount();
    return LoopEnd::Normal;
}

LoopEnd RandomReadTest::RandomLoop() {
    const auto commands = static_cast<std::uint32_t>(args.commandCount);
    LoopEnd left = LoopEnd::Normal;
    for (;;) {
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            if (run.StopRequested()) return LoopEnd::WithResult;
            run.PublishLoop(loop);
            run.elapsedSeconds = 0;
            do {
                if (args.testSeconds != 0 && run.elapsedSeconds == 0) run.runTimer.Restart(true);
                for (std::uint32_t index = 0; index < commands; ++index) {
                    const CommandEnd end = RandomCommand(index, left);
                    if (end == CommandEnd::Left) return left;
                    if (end == CommandEnd::BatchEnded) break;
                }
            } while (args.testSeconds != 0 && TimeLimit() > run.elapsedSeconds);
        }
        if (args.targetMB == 0 || run.bytesDone >= run.bytesTarget) return LoopEnd::Normal;
    }
}

CommandEnd RandomReadTest::RandomCommand(std::uint32_t index, LoopEnd& left) {
    auto leave = [&left](LoopEnd how) {
        left = how;
        return CommandEnd::Left;
    };
    if (run.StopRequested()) return leave(LoopEnd::WithResult);

    if (args.randomLength == 1) {
        std::uint32_t sectors = device.XorShift128() % lengthModulus;
        if (sectors == 0) sectors = 1;
        const std::uint32_t length = sectors * kRandomLengthUnit;
        run.readBufferSize = static_cast<std::int32_t>(length);
        if (!device.AllocateReadBuffer(length)) {
            run.runResult = kAllocateReadBufferFailed;
            return leave(LoopEnd::WithResult);
        }
        run.lastCommandLength = length;
    }

    // A range the size of one transfer has no start position: the run ends as an exception of
    // the address draw would end it, never by a division by zero.
    if (blockCount == 0) throw std::domain_error("No start position in the Lba range");
    const std::uint64_t lba = startLba + device.XorShift128() % blockCount;
    run.commandOffset = static_cast<std::int64_t>(lba * run.bytesPerSector);
    run.PublishLba(static_cast<std::int64_t>(lba));

    const auto offset = static_cast<std::uint64_t>(run.commandOffset);
    if (offset + device.readLength > run.targetBytes) {
        const auto length = static_cast<std::uint32_t>(run.targetBytes - offset);
        run.readBufferSize = static_cast<std::int32_t>(length);
        if (!device.AllocateReadBuffer(length)) {
            run.runResult = kAllocateReadBufferFailed;
            return leave(LoopEnd::WithResult);
        }
        run.lastCommandLength = length;
    }

    const ReadOutcome outcome = ReadCommand(false);
    RecordCommand(run.readStats, outcome.ok, device.readLength, outcome.seconds);
    if (outcome.ok) {
        if (const auto failure = run.CheckReadSectors(lba, nullptr)) {
            run.EndOnFailedCheck(*failure, lba, {}, false);
            return leave(LoopEnd::WithResult);
        }
    } else if (args.continueOnError == 0) {
        // No retry here: the first failed read ends the run.
        run.EndRun(args.ataTransfer == 1 ? run.runResult : kReadFileCommandFailed);
        return leave(LoopEnd::WithResult);
    }

    run.bytesDone += device.readLength;
    run.PublishPercent(run.ProgressPercent(index, static_cast<std::uint32_t>(args.commandCount)));
    if (run.TimeIsUp()) return CommandEnd::BatchEnded;
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return leave(LoopEnd::Normal);
    if (run.ReadLimitReached(run.bytesDone)) return leave(LoopEnd::Normal);
    return CommandEnd::Next;
}

// ---------------------------------------------------------------------------------------------
// The replay of recorded steps

LoopEnd RandomReadTest::ReplaySetUp() {
    if (args.randomSteps == nullptr || args.randomSteps->empty())
        return Leave(kAccessHistoryIsEmpty);
    const double count = static_cast<double>(args.randomSteps->size()) * args.replayFactor;
    // A factor that is negative or no number replays nothing.
    replayCount = count >= 1.0 ? static_cast<std::uint64_t>(std::trunc(count)) : 0;
    run.startDate = DateText();
    run.SetUpAmount();
    run.use48Bit = run.targetBytes > kLba48Threshold;
    run.elapsedSeconds = 0;
    run.runTimer.Restart(true);
    return LoopEnd::Normal;
}

LoopEnd RandomReadTest::ReplayLoop() {
    LoopEnd left = LoopEnd::Normal;
    for (;;) {
        std::uint64_t roundReads = 0;
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            run.PublishLoop(loop);
            for (;;) {
                passReads = 0;
                for (std::uint64_t stepIndex = 0; stepIndex < replayCount; ++stepIndex) {
                    const CommandEnd end = ReplayStep(stepIndex, left);
                    if (end == CommandEnd::Left) return left;
                    if (end == CommandEnd::BatchEnded) break;
                }
                roundReads += passReads;
                // A pass that read nothing would repeat without end; an amount already reached
                // takes no further pass.
                const bool amountReached = args.targetMB != 0 && run.bytesDone >= run.bytesTarget;
                if (args.testSeconds == 0 || !(TimeLimit() > run.elapsedSeconds) ||
                    passReads == 0 || amountReached)
                    break;
            }
        }
        if (args.targetMB == 0 || run.bytesDone >= run.bytesTarget || roundReads == 0)
            return LoopEnd::Normal;
    }
}

CommandEnd RandomReadTest::ReplayStep(std::uint64_t stepIndex, LoopEnd& left) {
    auto leave = [&left](LoopEnd how) {
        left = how;
        return CommandEnd::Left;
    };
    if (run.StopRequested()) return leave(LoopEnd::WithResult);
    // Beyond the recorded steps the replay starts again at the first.
    const std::vector<_ACCESS_STEP>& steps = *args.randomSteps;
    const _ACCESS_STEP& step = steps[stepIndex % steps.size()];
    if (step.length == 0) return CommandEnd::Next;
    if (!device.AllocateReadBuffer(step.length)) return leave(Leave(kAllocateReadBufferFailed));
    run.lastCommandLength = step.length;
    run.commandOffset = step.byteOffset;
    const std::int64_t lba = step.byteOffset / static_cast<std::int64_t>(run.bytesPerSector);
    run.PublishLba(lba);

    for (;;) {
        const ReadOutcome outcome = ReadCommand(true);
        AfterReplayedRead(step, outcome);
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
    if (amountPassed || run.TimeIsUp()) return CommandEnd::BatchEnded;
    if (run.ReadLimitReached(run.bytesDone)) return leave(LoopEnd::Normal);
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return leave(LoopEnd::Normal);
    return CommandEnd::Next;
}

void RandomReadTest::AfterReplayedRead(const _ACCESS_STEP& step, const ReadOutcome& outcome) {
    if (args.commandDelay > 0.0) run.waitTimer.WaitMilliseconds(args.commandDelay);
    run.LogReplayedCommand(kTestName, outcome.transferred, step.stamp);
}

// ---------------------------------------------------------------------------------------------
// The read of one command, on either path

void RandomReadTest::AppendFailure(const std::string& head, const std::string& tail) {
    run.AppendLine(head + " - Lba : 0x" + device.lbaText + tail, kColourError);
}

ReadOutcome RandomReadTest::ReadCommand(bool replay) {
    ReadOutcome outcome;
    HiTimer& timer = run.readStats.commandTimer;
    timer.Start();
    if (args.ataTransfer == 1) {
        auto read = [&] {
            return device.ReadFileATA(
                run.deviceHandle, run.log, args.scsiAddress, args.scsiFlag, args.postChunkStep,
                run.commandTimeout, run.use48Bit, args.bufferedPassThrough, device.readLength,
                run.commandOffset, device.dataInBuffer, args.isMaster, args.controlPort,
                args.commandPort, args.taskFileOut, args.previousTaskFileOut);
        };
        std::uint8_t result = kExecutionFail;
        bool raised = false;
        if (replay) {
            try {
                result = read();
            } catch (...) {
                raised = true;
            }
        } else {
            // The random loop has no guard of its own here: the whole test's guard ends it.
            result = read();
        }
        if (raised) {
            run.runResult = kReadFileCommandFailed;
            AppendFailure("ReadFileATA Exception Error");
        } else if (result == kExecutionPass) {
            outcome.ok = true;
        } else {
            run.runResult = result;
            AppendFailure("ReadFileATA Error");
        }
    } else {
        bool positioned = false;
        try {
            std::int64_t position = -1;
            positioned = platform::SetFilePointerEx(run.targetHandle, run.commandOffset, &position,
                                                    platform::FILE_BEGIN) &&
                         position == run.commandOffset;
        } catch (...) {
        }
        if (!positioned) {
            run.runResult = kDriveSeekFailed;
            run.lastReadError = DiskDevice::GetLastErrorText();
            AppendFailure("Seek Error", " , " + run.lastReadError);
        } else {
            try {
                std::uint32_t done = 0;
                if (!platform::ReadFile(run.targetHandle, device.dataInBuffer, device.readLength,
                                        &done)) {
                    run.lastReadError = DiskDevice::GetLastErrorText();
                    AppendFailure("ReadFile Error", " , " + run.lastReadError);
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
                run.runResult = kReadFileCommandFailed;
                run.lastReadError = DiskDevice::GetLastErrorText();
                AppendFailure("ReadFile Exception Error", " , " + run.lastReadError);
            }
        }
    }
    outcome.seconds = static_cast<double>(timer.ElapsedSeconds());
    timer.Stop();
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// The end of the run

void RandomReadTest::CalData() {
    CalculateRunFigures(run.readStats);
    run.DecideResult(run.readStats, false);
}

}  // namespace

std::uint8_t DiskDevice::RandomRead(HANDLE targetHandle, HANDLE deviceHandle,
                                    const MediaTestArgs& args, std::int64_t diskBytes,
                                    std::uint32_t bytesPerSector) {
    RandomReadTest test(*this, targetHandle, deviceHandle, args, diskBytes, bytesPerSector);
    return test.Run();
}
