// The random write test: writes fresh data at random sectors of a range of the target (the raw
// drive or a test file), flushes every write, reads it back and compares it, retrying failed
// writes; then the end of the run with the figures of both directions, the limits of the writes,
// the two-block summary and the totals.
#include <optional>
#include <stdexcept>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/fill_ahead.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/read_back_compare.h"
#include "disklib/media_tests/read_transfer.h"
#include "disklib/media_tests/retry_policy.h"
#include "disklib/media_tests/step_end.h"
#include "disklib/media_tests/test_run.h"
#include "disklib/media_tests/write_buffer_fill.h"
#include "disklib/media_tests/write_flush.h"
#include "disklib/media_tests/write_run_end.h"
#include "disklib/media_tests/write_transfer.h"

namespace {

constexpr const char* kRandomWriteName = "DiskDevice-RandomWrite";
// The sections of the set-up and of the step record carry the short name.
constexpr const char* kRandomWriteShortName = "DiskDevice-RandWrite";

// This test's labels of the data-length lines, with the counts in 512-byte units.
constexpr DataLengthLabels kLengthLabels{" (Len [Byte]: 0x", " (Len [Sector]: 0x"};
const ReadTransferOptions kReadBack = ReadBackOptions({" , ", false, kLengthLabels});

class RandomWriteTest {
  public:
    RandomWriteTest(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                    const MediaTestArgs& args, std::int64_t diskBytes, std::uint32_t bytesPerSector)
        : run(device, args, targetHandle, deviceHandle, diskBytes, bytesPerSector),
          device(device),
          args(args) {}

    std::uint8_t Run();

  private:
    std::optional<std::uint8_t> RefusedParameters();
    void Body();
    LoopEnd SetUp();
    LoopEnd Loops();
    CommandEnd Command(std::uint32_t index, LoopEnd& left, FillAhead& draws);

    bool SetLength(std::uint32_t length);
    void Prepare(const MediaCommand& command);
    bool Verify(const MediaCommand& command);
    bool RestoreBuffers();

    void ClosingSteps(bool normal);
    void CalData();
    void Summary();
    void RdtDataStep();

    double TimeLimit() const { return static_cast<std::uint32_t>(args.testSeconds); }
    LoopEnd Leave(std::uint8_t result) {
        run.immediateResult = result;
        return LoopEnd::Return;
    }

    TestRun run;
    DiskDevice& device;
    const MediaTestArgs& args;

    std::uint64_t startLba = 0;
    std::uint64_t rangeStart = 0;
    std::uint32_t blockCount = 0;
    std::uint32_t lengthModulus = 0;
    std::uint32_t length = 0;  // of the command now in force
};

std::uint8_t RandomWriteTest::Run() {
    if (auto refused = RefusedParameters()) return *refused;

    // A queue that cannot be emptied leaves its lines; the run goes on.
    RunGuarded(device, run.log, {std::string(kRandomWriteName) + "(Clear AccessStep Queue)"}, [&] {
        if (args.randomSteps != nullptr) args.randomSteps->clear();
    });
    return run.RunSections(kRandomWriteName,
                           {[this] { Body(); }, [this] { Summary(); }, [this] { RdtDataStep(); }});
}

// Parameter sets that would divide by zero, never end, or send file offsets to the drive as
// LBAs: refused before any command, with a red line.
std::optional<std::uint8_t> RandomWriteTest::RefusedParameters() {
    const bool stamped = args.checksum == 1 || args.stampLba == 1;
    const char* refusal = run.CommonRefusal(stamped ? SectorFields::Stamped : SectorFields::None);
    if (refusal == nullptr && args.commandCount == 0 &&
        (args.testSeconds != 0 || args.targetMB != 0))
        refusal = "Parameter Error - Command Count 0 With A Time Limit Or Data Amount";
    if (refusal == nullptr && args.randomLength == 1 &&
        (args.maxRandomSectors < 0 || args.maxRandomSectors > kLargestRandomSectors))
        refusal = "Parameter Error - Random Length Out Of Range";
    if (refusal == nullptr && args.randomLength != 1 && run.FixedLength() == 0)
        refusal = "Parameter Error - Transfer Length Is 0";
    if (refusal == nullptr) return std::nullopt;
    run.AppendLine(refusal, kColourError);
    return kExecutionFail;
}

void RandomWriteTest::Body() {
    LoopEnd end = LoopEnd::Normal;
    // A limit reached by earlier runs: no command, no start date.
    if (!run.ReadLimitReached(0) && !run.WriteLimitReached(0)) {
        end = SetUp();
        if (end == LoopEnd::Normal) end = Loops();
    }
    if (end == LoopEnd::Return) return;
    ClosingSteps(end == LoopEnd::Normal);
    if (run.immediateResult) return;
    RunGuarded(device, run.log, {std::string(kRandomWriteName) + "(CalData)", false},
               [&] { CalData(); });
}

// ---------------------------------------------------------------------------------------------
// Set-up

LoopEnd RandomWriteTest::SetUp() {
    if (args.randomLength == 1) {
        // Grown once to the longest length a command can draw.
        const std::uint32_t longest =
            (args.maxRandomSectors == 0 ? kDefaultRandomSectors
                                        : static_cast<std::uint32_t>(args.maxRandomSectors)) *
            kRandomLengthUnit;
        if (!device.AllocateWriteBuffer(longest)) {
            run.runResult = kAllocateWriteBufferFailed;
            return LoopEnd::WithResult;
        }
        if (args.writeOnly != 1 && !device.AllocateReadBuffer(longest)) {
            run.runResult = kAllocateReadBufferFailed;
            return LoopEnd::WithResult;
        }
    }

    LoopEnd end = LoopEnd::Normal;
    const bool initialised = RunGuarded(
        device, run.log, {std::string(kRandomWriteShortName) + "(Variable Initialization)"}, [&] {
            run.SetUpCommandSize();
            lengthModulus = args.maxRandomSectors == 0
                                ? kDefaultRandomSectors + 1
                                : static_cast<std::uint32_t>(args.maxRandomSectors) + 1;
            run.startDate = DateText();

            length = run.FixedLength();
            if (!device.AllocateWriteBuffer(length)) {
                end = Leave(kAllocateWriteBufferFailed);
                return;
            }
            if (args.writeOnly != 1 && !device.AllocateReadBuffer(length)) {
                end = Leave(kAllocateReadBufferFailed);
                return;
            }

            const std::optional<LbaRange> range = run.TestRange();
            if (!range) {
                end = Leave(kLbaError);
                return;
            }
            startLba = range->startLba;
            rangeStart = startLba * run.bytesPerSector;
            const std::uint64_t rangeBytes = (range->endLba - startLba + 1) * run.bytesPerSector;
            // A shorter range would wrap the count of start positions and let
            // commands reach sectors outside it.
            if (rangeBytes < length) {
                run.AppendLine("Parameter Error - Lba Range Shorter Than One Transfer",
                               kColourError);
                end = Leave(kLbaError);
                return;
            }
            blockCount = static_cast<std::uint32_t>((rangeBytes - length) / run.bytesPerSector);
            run.SetUpAmount();
            if (args.rateHigh != 0 || args.rateLow != 0 || args.maxRateHigh != 0 ||
                args.maxRateLow != 0 || args.minRateHigh != 0 || args.minRateLow != 0)
                run.writeStats.commandTimer.Reset();
        });
    if (!initialised) {
        run.runResult = kExceptionOccur;
        return LoopEnd::WithResult;
    }
    return end;
}

// ---------------------------------------------------------------------------------------------
// The loops

LoopEnd RandomWriteTest::Loops() {
    const auto commands = static_cast<std::uint32_t>(args.commandCount);
    LoopEnd left = LoopEnd::Normal;
    // The next command's draws are made while this one runs; the ATA path's sector fill draws
    // from the same generator during the write.
    FillAhead draws(device, {args.randomWords, args.randomSector, args.randomLength == 1,
                             lengthModulus, kRandomLengthUnit, length, blockCount,
                             args.ataTransfer == 1 && args.randomSector == 1});
    for (;;) {
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            if (run.StopRequested()) return LoopEnd::WithResult;
            run.PublishLoop(loop);
            run.elapsedSeconds = 0;
            do {
                if (args.testSeconds != 0 && run.elapsedSeconds == 0) run.runTimer.Restart(true);
                for (std::uint32_t index = 0; index < commands; ++index) {
                    const CommandEnd end = Command(index, left, draws);
                    if (end == CommandEnd::Left) return left;
                    if (end == CommandEnd::PassEnded) break;
                }
                // Every batch ends with a flush of what it wrote.
                FlushWrites(run);
            } while (args.testSeconds != 0 && TimeLimit() > run.elapsedSeconds);
        }
        if (args.targetMB == 0 || run.bytesDone >= run.bytesTarget) return LoopEnd::Normal;
    }
}

bool RandomWriteTest::SetLength(std::uint32_t newLength) {
    length = newLength;
    if (!device.AllocateWriteBuffer(length)) {
        run.EndRun(kAllocateWriteBufferFailed);
        return false;
    }
    if (args.writeOnly != 1 && !device.AllocateReadBuffer(length)) {
        run.EndRun(kAllocateReadBufferFailed);
        return false;
    }
    return true;
}

CommandEnd RandomWriteTest::Command(std::uint32_t index, LoopEnd& left, FillAhead& draws) {
    auto leave = [&left](LoopEnd how) {
        left = how;
        return CommandEnd::Left;
    };
    if (run.StopRequested()) return leave(LoopEnd::WithResult);

    if (args.randomLength == 1) {
        std::uint32_t units = draws.NextLengthUnits();
        if (units == 0) units = 1;
        if (!SetLength(units * kRandomLengthUnit)) return leave(LoopEnd::WithResult);
    }
    draws.Fill();

    // A range the size of one transfer has no start position: the run ends as an exception of
    // the address draw would end it, never by a division by zero.
    if (blockCount == 0) throw std::domain_error("No start position in the Lba range");
    const std::uint32_t drawn = draws.NextAddress();
    MediaCommand command = MediaCommand::At(
        static_cast<std::int64_t>(rangeStart + std::uint64_t{drawn} * run.bytesPerSector), length,
        run.bytesPerSector);
    run.PublishLba(command);

    const auto offset = static_cast<std::uint64_t>(command.offset);
    if (offset + command.length > run.targetBytes) {
        if (!SetLength(static_cast<std::uint32_t>(run.targetBytes - offset)))
            return leave(LoopEnd::WithResult);
        command.length = length;
    }

    command.stamp = CommandStampText();
    Prepare(command);

    bool written = false;
    for (;;) {
        const WriteOutcome write = WriteTransfer(
            run, command, run.writeStats.commandTimer,
            {kLengthLabels, /*seekExceptionLine=*/false, /*exceptionSetsLength=*/true});
        if (args.commandDelay > 0.0) run.waitTimer.WaitMilliseconds(args.commandDelay);
        LogWriteAttempt(run, command, std::string(kRandomWriteName) + "(SaveLog)", write.written);
        if (EndsForLackOfSpace(run, write)) return leave(LoopEnd::WithResult);
        RecordCommand(run.writeStats, write.ok, command.length, write.seconds);
        if (write.ok) {
            written = true;
            break;
        }
        const FailureOutcome handled = HandleFailure(run, command, kWriteFailureResults,
                                                     write.ataResult, [this] { FlushWrites(run); });
        if (handled == FailureOutcome::EndRun) return leave(LoopEnd::WithResult);
        if (handled == FailureOutcome::GoOn) break;
        if (!RestoreBuffers()) return leave(LoopEnd::Return);
    }
    if (written && !Verify(command)) return leave(LoopEnd::WithResult);
    run.bytesDone += command.length;

    run.PublishPercent(run.ProgressPercent(index, static_cast<std::uint32_t>(args.commandCount)));
    if (run.TimeIsUp()) return CommandEnd::PassEnded;
    if (run.ReadLimitReached(run.readStats.bytes)) return leave(LoopEnd::Normal);
    if (run.WriteLimitReached(run.writeStats.bytes)) return leave(LoopEnd::Normal);
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return leave(LoopEnd::Normal);
    return CommandEnd::Next;
}

// After a passed write: the flush and, unless the run only writes, the read-back and the
// compare. False when the run ends here.
bool RandomWriteTest::Verify(const MediaCommand& command) {
    if (args.writeOnly == 1) {
        if (args.flushWriteOnly == 1) FlushWrites(run);
        return true;
    }
    FlushWrites(run);
    const ReadOutcome read = ReadTransfer(run, command, run.readStats.commandTimer, kReadBack);
    return CheckReadBack(run, command, read) == ReadBackEnd::Next;
}

// The step record and the sector stamps of the command.
void RandomWriteTest::Prepare(const MediaCommand& command) {
    if (args.recordSteps == 1) {
        RunGuarded(device, run.log, {std::string(kRandomWriteShortName) + "(LogHist)"},
                   [&] { RecordAccessStep(args.randomSteps, command); });
    }
    StampWriteCommand(
        run, command,
        {std::string(kRandomWriteName) + "(LogLba)", std::string(kRandomWriteName) + "(ChkSum)"});
}

// ---------------------------------------------------------------------------------------------
// The retry

// Before a failed write is sent again: the buffers at the command's length.
bool RandomWriteTest::RestoreBuffers() {
    if (!device.AllocateAccessBuffer(length, 0)) {
        run.immediateResult = kAllocateWriteBufferFailed;
        return false;
    }
    if (args.writeOnly != 1 && !device.ResizeReadBuffer(length, false)) {
        run.immediateResult = kAllocateReadBufferFailed;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The end of the run

void RandomWriteTest::ClosingSteps(bool normal) {
    if (normal) run.PublishFullProgress();
    bool restored = true;
    RunGuarded(device, run.log, {std::string(kRandomWriteName) + "(SetBuffer)", false},
               [&] { restored = RestoreBuffers(); });
    if (!restored) return;
    run.endDate = DateText();
}

void RandomWriteTest::CalData() {
    DecideWriteResult(run);
}

void RandomWriteTest::Summary() {
    AppendWriteSummary(run);
}

void RandomWriteTest::RdtDataStep() {
    RdtWriteTotals ownTotals;
    StoreWriteTotals(run, args.rdt != nullptr ? args.rdt->randomWrite : ownTotals);
}

}  // namespace

std::uint8_t RandomWrite(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                         const MediaTestArgs& args, std::int64_t diskBytes,
                         std::uint32_t bytesPerSector) {
    RandomWriteTest test(device, targetHandle, deviceHandle, args, diskBytes, bytesPerSector);
    return test.Run();
}
