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
#include "disklib/media_tests/read_back_compare.h"
#include "disklib/media_tests/read_transfer.h"
#include "disklib/media_tests/retry_policy.h"
#include "disklib/media_tests/save_log_line.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_frame.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr const char* kTestName = "DiskDevice-RandomRead";

constexpr std::uint32_t kDefaultRandomSectors = 10240;
constexpr std::uint32_t kRandomLengthUnit = 512;
// Random lengths beyond this many sectors would not fit a 32-bit byte count.
constexpr int kLargestRandomSectors = 8388607;

constexpr std::uint8_t kReadFileCommandFailed = 12;
constexpr std::uint8_t kAccessHistoryIsEmpty = 97;
constexpr std::uint8_t kLbaError = 73;

// How a loop is left: normally (the closing steps set 100 %), with the result it set, or by an
// immediate return that skips the end of the run.
enum class LoopEnd { Normal, WithResult, Return };

// After one command: the next one, the end of the batch (the time ran out), or the loop left.
enum class CommandEnd { Next, BatchEnded, Left };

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

    ReadOutcome ReadCommand(bool replay) {
        return ReadTransfer(run, run.readStats.commandTimer, {" , ", replay, {}});
    }

    void ClosingSteps(bool normal);
    void CalData();
    void Summary();
    void RdtDataStep();

    double TimeLimit() const { return static_cast<std::uint32_t>(args.testSeconds); }
    LoopEnd Leave(std::uint8_t result) {
        immediate = result;
        return LoopEnd::Return;
    }

    TestRun run;
    DiskDevice& device;
    const MediaTestArgs& args;
    std::optional<std::uint8_t> immediate;  // a return that skips the end of the run

    std::uint64_t startLba = 0;
    std::uint64_t endLba = 0;
    std::uint32_t blockCount = 0;
    std::uint32_t lengthModulus = 0;
    std::uint64_t replayCount = 0;
    std::uint64_t passReads = 0;  // reads of the current pass, to end passes that read nothing
};

std::uint8_t RandomReadTest::Run() {
    if (auto refused = RefusedParameters()) return *refused;

    return RunTestFrame(run, {kTestName, [this] { Body(); }, &immediate, [this] { Summary(); },
                              [this] { RdtDataStep(); }});
}

// Parameter sets that would divide by zero, never end, or send file offsets to the drive as
// LBAs: refused before any command, with a red line.
std::optional<std::uint8_t> RandomReadTest::RefusedParameters() {
    const char* refusal = [this]() -> const char* {
        const SectorFields fields =
            args.checksum == 1 || args.checkLba == 1 ? SectorFields::Checked : SectorFields::None;
        if (const char* common = run.CommonRefusal(fields)) return common;
        if (args.replaySteps == 1) return nullptr;
        if (args.commandCount == 0 && (args.testSeconds != 0 || args.targetMB != 0))
            return "Parameter Error - Command Count 0 With A Time Limit Or Data Amount";
        if (args.randomLength == 1 &&
            (args.maxRandomSectors < 0 || args.maxRandomSectors > kLargestRandomSectors))
            return "Parameter Error - Random Length Out Of Range";
        if (args.randomLength != 1 && run.FixedLength() == 0)
            return "Parameter Error - Transfer Length Is 0";
        return nullptr;
    }();
    if (refusal == nullptr) return std::nullopt;
    run.AppendLine(refusal, kColourError);
    return kExecutionFail;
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
    ClosingSteps(end == LoopEnd::Normal);
    if (immediate) return;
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
    run.SetUpCommandSize();
    lengthModulus = args.maxRandomSectors == 0
                        ? kDefaultRandomSectors + 1
                        : static_cast<std::uint32_t>(args.maxRandomSectors) + 1;
    run.startDate = DateText();

    const std::uint32_t length = run.FixedLength();
    run.readBufferSize = static_cast<std::int32_t>(length);
    if (!device.AllocateReadBuffer(length)) return Leave(kAllocateReadBufferFailed);
    run.lastCommandLength = length;

    const std::optional<LbaRange> range = run.TestRange();
    if (!range) return Leave(kLbaError);
    startLba = range->startLba;
    endLba = range->endLba;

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
        CheckCounters counters{run.checksumErrors, run.lbaErrors, run.timeErrors};
        const CheckFlags flags{args.checksum == 1, args.checkLba == 1, false,
                               args.continueOnError != 0};
        const auto failure = CheckSectors(device, device.dataInBuffer, device.readLength,
                                          run.bytesPerSector, lba, flags, nullptr, counters);
        run.checksumErrors = counters.checksumErrors;
        run.lbaErrors = counters.lbaErrors;
        if (failure) {
            run.EndRun(CheckFailureResult(failure->check));
            run.AppendLine(CheckFailureLine(*failure, lba, {}), kColourError);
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
    run.SetUpCommandSize();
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
            CheckCounters counters{run.checksumErrors, run.lbaErrors, run.timeErrors};
            const CheckFlags flags{args.checksum == 1, args.checkLba == 1, args.checkTime == 1,
                                   args.continueOnError != 0};
            const auto failure =
                CheckSectors(device, device.dataInBuffer, device.readLength, run.bytesPerSector,
                             static_cast<std::uint64_t>(lba), flags, &step.stamp, counters);
            run.checksumErrors = counters.checksumErrors;
            run.lbaErrors = counters.lbaErrors;
            run.timeErrors = counters.timeErrors;
            if (failure) {
                run.EndRun(CheckFailureResult(failure->check));
                run.AppendLine(
                    CheckFailureLine(*failure, static_cast<std::uint64_t>(lba), step.stamp),
                    kColourError);
                DumpTestBuffer(run, device.readLength, DumpedBuffer::DataIn);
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
    device.lengthValue = device.readLength / run.bytesPerSector;
    device.lengthText = Formatted("%llX", static_cast<unsigned long long>(device.lengthValue));
    if (args.saveLog != 1) return;
    RunGuarded(device, run.log, {std::string(kTestName) + "(SaveLog)"}, [&] {
        SetTransferFields(device, device.dataInBuffer, device.readLength, outcome.transferred,
                          run.bytesPerSector);
        const std::string line = SaveLogLine(device, step.stamp);
        if (run.saveLogStream.is_open()) run.saveLogStream << line << std::endl;
    });
}

// ---------------------------------------------------------------------------------------------
// The end of the run

void RandomReadTest::ClosingSteps(bool normal) {
    if (normal) run.PublishFullProgress();
    if (!device.ResizeReadBuffer(run.lastCommandLength, false)) {
        immediate = kAllocateReadBufferFailed;
        return;
    }
    run.endDate = DateText();
}

void RandomReadTest::CalData() {
    CalculateRunFigures(run.readStats);
    run.DecideResult(run.readStats, false);
}

void RandomReadTest::Summary() {
    const TransferStatistics& stats = run.readStats;
    const std::uint64_t valid = stats.commands - stats.failed;
    const double failureRate =
        stats.commands == 0
            ? 0.0
            : static_cast<double>(stats.failed) / static_cast<double>(stats.commands) * 100.0;
    const double average =
        valid == 0 ? 0.0 : stats.sumSeconds * 1000.0 / static_cast<double>(valid);
    auto line = [this](std::string text, int colour) { run.AppendLine(std::move(text), colour); };

    line(Formatted("Total Read Commands : %d", CounterValue(stats.commands)), kColourSummary);
    line(Formatted("       Total Failed : %d", CounterValue(stats.failed)), kColourSummary);
    line("      Error Message : " + run.lastReadError, kColourSummary);
    line(Formatted("       Failure Rate : %3.2f%%", failureRate), kColourSummary);
    line(Formatted("     Checksum Error : %d", CounterValue(run.checksumErrors)), kColourSummary);
    line(Formatted("    Check Lba Error : %d", CounterValue(run.lbaErrors)), kColourSummary);
    line(Formatted("   Check Time Error : %d", CounterValue(run.timeErrors)), kColourSummary);
    line(Formatted("        Retry Count : %d", run.retryCount), kColourSummary);
    line(Formatted("     SenseKey Retry : %d", run.senseRetryCount), kColourSummary);
    line(run.senseStatus == kExecutionPass
             ? Formatted("           SenseKey : 0x%.4X", unsigned{run.senseKey})
             : std::string("           SenseKey : 0xFFFF"),
         kColourSummary);
    line("      Valid Command :", kColourHeading);
    line(Formatted("              Count = %d", CounterValue(valid)), kColourNormal);
    line(Formatted("                Max = %3.2f ms", stats.maxSeconds * 1000.0), kColourNormal);
    line(Formatted("                Min = %3.2f ms", stats.minSeconds * 1000.0), kColourNormal);
    line(Formatted("            Average = %3.2f ms", average), kColourNormal);
    line(Formatted("    Total Read Data : %20.2f MB", stats.totalMB), kColourSummary);
    line(Formatted("      Transfer Rate : %20.2f KB/s", stats.rateKBs), kColourSummary);
    line(Formatted(" Max. Tx. Read Data : %20.2f MB", stats.maxRateMB), kColourSummary);
    line(Formatted(" Max. Transfer Rate : %20.2f KB/s", stats.maxRateKBs), kColourSummary);
    line(Formatted(" Min. Tx. Read Data : %20.2f MB", stats.minRateMB), kColourSummary);
    line(Formatted(" Min. Transfer Rate : %20.2f KB/s", stats.minRateKBs), kColourSummary);
    line(Formatted("    ReadBuffer Size : %d Bytes", run.readBufferSize), kColourSummary);
    line("         Start Date : " + run.startDate, kColourDate);
    line("           End Date : " + run.endDate, kColourDate);
    run.AppendPowerLines();
}

void RandomReadTest::RdtDataStep() {
    if (args.rdt != nullptr) {
        RdtReadTotals& totals = args.rdt->randomRead;
        totals.rate = run.readStats.rateKBs;
        if (args.accumulate == 1) {
            totals.seconds += static_cast<double>(run.readStats.commandTimer.TotalSeconds());
            totals.failures += static_cast<std::int64_t>(run.readStats.failed);
            totals.bytes += static_cast<std::int64_t>(run.readStats.bytes);
        }
    }
    if (args.saveLog == 1) run.CloseSaveLog();
}

}  // namespace

std::uint8_t DiskDevice::RandomRead(HANDLE targetHandle, HANDLE deviceHandle,
                                    const MediaTestArgs& args, std::int64_t diskBytes,
                                    std::uint32_t bytesPerSector) {
    RandomReadTest test(*this, targetHandle, deviceHandle, args, diskBytes, bytesPerSector);
    return test.Run();
}
