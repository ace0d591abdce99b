// The sequential write test: the range written command after command from its first LBA, each
// command optionally stamped, read back and compared; passes, loops and cycles by count, time or
// data amount; a shorter remainder command for the tail of the range in every pass; the summary
// and the run's totals at the end.
#include <cstdint>
#include <optional>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/pass_plan.h"
#include "disklib/media_tests/read_back_compare.h"
#include "disklib/media_tests/read_transfer.h"
#include "disklib/media_tests/retry_policy.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/step_end.h"
#include "disklib/media_tests/test_run.h"
#include "disklib/media_tests/write_buffer_fill.h"
#include "disklib/media_tests/write_flush.h"
#include "disklib/media_tests/write_run_end.h"
#include "disklib/media_tests/write_transfer.h"

namespace {

constexpr const char* kSeqWriteName = "DiskDevice-SeqWrite";

// The texts of the main commands and of the remainder differ: each keeps its own.
const WriteTransferOptions kMainWrite{{" (Len [Byte] : 0x", " (Len [Sector] : 0x"}, true, false};
const WriteTransferOptions kRemainderWrite{{" (Len : 0x", nullptr}, true, false};
const ReadTransferOptions kMainReadBack = ReadBackOptions({", ", false, {" (Len : 0x", nullptr}});
const ReadTransferOptions kRemainderReadBack =
    ReadBackOptions({" , ", false, {" (Len : 0x", nullptr}});

std::string Section(const char* name) {
    return std::string(kSeqWriteName) + "(" + name + ")";
}

// The section names of a main command and of the remainder.
struct CommandSections {
    const char* fill;
    const char* record;
    const char* lbaStamps;
    const char* checksums;
    const char* saveLog;
};
constexpr CommandSections kMainSections{"RandBuf", "LogHist", "LogLba", "ChkSum", "SaveLog"};
constexpr CommandSections kRemainderSections{"Module-RandBuf", "Module-LogHist", "Module-LogLba",
                                             "Module-ChkSum", "Module-SaveLog"};

class SeqWriteTest {
  public:
    SeqWriteTest(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                 const MediaTestArgs& args, std::int64_t diskBytes, std::uint32_t bytesPerSector)
        : run(device, args, targetHandle, deviceHandle, diskBytes, bytesPerSector),
          device(device),
          args(args) {}

    std::uint8_t Run();

  private:
    std::optional<std::uint8_t> RefusedParameters();
    void Body();
    bool EarlyLimitReached() const;
    void SetUp();

    LoopEnd Loops();
    CommandEnd Pass(LoopEnd& left);
    CommandEnd MainCommands(LoopEnd& left);
    CommandEnd MainCommand(std::uint64_t commandIndex);
    CommandEnd Remainder();
    void PrepareCommand(const PlannedCommand& planned, const CommandSections& sections);
    CommandEnd WriteMain();
    CommandEnd VerifyWrite(const ReadTransferOptions& readBack, bool pauseAfterReadBack);
    bool UseLength(std::uint32_t length);

    void EndOfRun();
    void CalData();
    void Report();
    void RdtDataStep();

    bool TimeMode() const { return args.testSeconds != 0; }
    double TimeLimit() const { return static_cast<std::uint32_t>(args.testSeconds); }
    bool LimitReached() const;
    // A command that ended the run: by an immediate return, or with the run's result.
    LoopEnd Ended() const { return run.immediateResult ? LoopEnd::Return : LoopEnd::WithResult; }
    CommandEnd Return(std::uint8_t result) {
        run.immediateResult = result;
        return CommandEnd::Left;
    }

    TestRun run;
    DiskDevice& device;
    const MediaTestArgs& args;

    PassPlan plan;
    std::uint32_t transferBytes = 0;  // bytes of the command in progress

    MediaCommand command;  // the command in progress
};

std::uint8_t SeqWriteTest::Run() {
    if (auto refused = RefusedParameters()) return *refused;

    RunGuarded(device, run.log, {Section("Clear AccessStep Queue")}, [&] {
        if (args.seqSteps != nullptr) args.seqSteps->clear();
    });
    // An unopenable SaveLog returns 89 at once, without a summary.
    return run.RunSections(kSeqWriteName, {[this] { Body(); }, [this] { Report(); },
                                           [this] { RdtDataStep(); }, "Report", false});
}

// Parameter sets that would divide by zero, never end, or send file offsets to the drive as
// LBAs: refused before any command, with a red line.
std::optional<std::uint8_t> SeqWriteTest::RefusedParameters() {
    const SectorFields fields =
        args.stampLba == 1 || args.checksum == 1 ? SectorFields::Stamped : SectorFields::None;
    const char* refusal = run.CommonRefusal(fields);
    if (refusal == nullptr && run.FixedLength() == 0)
        refusal = "Parameter Error - Transfer Length Is 0";
    if (refusal == nullptr) return std::nullopt;
    run.AppendLine(refusal, kColourError);
    return kExecutionFail;
}

void SeqWriteTest::Body() {
    LoopEnd end = LoopEnd::Normal;
    if (!EarlyLimitReached()) {
        RunGuarded(device, run.log, {Section("Variable Initialization")}, [&] { SetUp(); });
        if (run.immediateResult) return;
        end = Loops();
        if (end == LoopEnd::Return) return;
    }
    if (end == LoopEnd::Normal) run.PublishFullProgress();
    EndOfRun();
}

// The amounts of earlier runs may already have reached a limit: no command at all.
bool SeqWriteTest::EarlyLimitReached() const {
    return run.ReadLimitReached(0) || run.WriteLimitReached(0);
}

bool SeqWriteTest::LimitReached() const {
    return run.ReadLimitReached(run.readStats.bytes) ||
           run.WriteLimitReached(run.writeStats.bytes) ||
           (args.targetMB != 0 && run.bytesDone >= run.bytesTarget);
}

// ---------------------------------------------------------------------------------------------
// Set-up

void SeqWriteTest::SetUp() {
    run.SetUpCommandSize();
    run.startDate = DateText();
    transferBytes = run.FixedLength();
    if (!device.AllocateWriteBuffer(transferBytes)) {
        run.immediateResult = kAllocateWriteBufferFailed;
        return;
    }
    if (args.writeOnly != 1 && !device.AllocateReadBuffer(transferBytes)) {
        run.immediateResult = kAllocateReadBufferFailed;
        return;
    }
    const std::optional<LbaRange> range = run.TestRange();
    if (!range) {
        run.immediateResult = kLbaError;
        return;
    }
    plan = PassPlan::Of(*range, run.bytesPerSector, transferBytes);
    run.SetUpAmount();
}

// ---------------------------------------------------------------------------------------------
// The loop nest: cycles while a data amount is not reached, loops 1 to loopCount, passes while a
// loop's time lasts, the commands of a pass

LoopEnd SeqWriteTest::Loops() {
    LoopEnd left = LoopEnd::Normal;
    for (;;) {
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            if (run.StopRequested()) return LoopEnd::WithResult;
            run.PublishLoop(loop);
            if (TimeMode()) {
                run.elapsedSeconds = 0;
                run.runTimer.Restart(true);
            }
            const CommandEnd end = Pass(left);
            if (end == CommandEnd::Left) return left;
            // The time ran out at a remainder: no further pass or loop of this cycle.
            if (end == CommandEnd::PassEnded) break;
        }
        if (args.targetMB == 0 || run.bytesDone >= run.bytesTarget) return LoopEnd::Normal;
    }
}

// The passes of one loop: one, or as many as its time allows. The time running out among the
// whole commands still leaves the remainder to be written.
CommandEnd SeqWriteTest::Pass(LoopEnd& left) {
    for (;;) {
        if (!UseLength(plan.commandBytes)) {
            left = Ended();
            return CommandEnd::Left;
        }
        if (MainCommands(left) == CommandEnd::Left) return CommandEnd::Left;
        if (plan.HasRemainder()) {
            if (Remainder() == CommandEnd::Left) {
                left = Ended();
                return CommandEnd::Left;
            }
            run.bytesDone += plan.remainderBytes;
            run.PublishPercent(run.ProgressPercent(plan.Total(), plan.Total()));
            if (run.TimeIsUp()) return CommandEnd::PassEnded;
            if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) {
                left = LoopEnd::Normal;
                return CommandEnd::Left;
            }
        }
        FlushWrites(run);
        if (TimeMode() && TimeLimit() > run.elapsedSeconds) continue;
        std::int64_t position = 0;
        platform::SetFilePointerEx(run.targetHandle, static_cast<std::int64_t>(plan.startOffset),
                                   &position, platform::FILE_BEGIN);
        return CommandEnd::Next;
    }
}

CommandEnd SeqWriteTest::MainCommands(LoopEnd& left) {
    for (std::uint64_t index = 0; index < plan.wholeCommands; ++index) {
        if (run.StopRequested()) {
            left = LoopEnd::WithResult;
            return CommandEnd::Left;
        }
        if (MainCommand(index) == CommandEnd::Left) {
            left = Ended();
            return CommandEnd::Left;
        }
        run.bytesDone += command.length;
        // By count the percent lags one command behind, as in every test.
        run.PublishPercent(run.ProgressPercent(index, plan.Total()));
        if (run.TimeIsUp()) return CommandEnd::PassEnded;
        if (LimitReached()) {
            left = LoopEnd::Normal;
            return CommandEnd::Left;
        }
    }
    return CommandEnd::Next;
}

// The set-up length for the whole-length commands, after a remainder used a shorter one.
bool SeqWriteTest::UseLength(std::uint32_t length) {
    transferBytes = length;
    if (!device.AllocateWriteBuffer(length)) {
        Return(kAllocateWriteBufferFailed);
        return false;
    }
    if (args.writeOnly != 1 && !device.ResizeReadBuffer(length, false)) {
        Return(kAllocateReadBufferFailed);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// One command

// The fill, the command with its time stamp, its record and its stamps.
void SeqWriteTest::PrepareCommand(const PlannedCommand& planned, const CommandSections& sections) {
    if (!RunGuarded(device, run.log, {Section(sections.fill)},
                    [&] { FillWriteBuffer(device, args.randomWords, args.randomSector); }))
        run.runResult = kExceptionOccur;
    command = MediaCommand::At(planned.offset, planned.length, run.bytesPerSector);
    run.PublishLba(command);
    command.stamp = CommandStampText();
    if (args.recordSteps == 1)
        RunGuarded(device, run.log, {Section(sections.record)},
                   [&] { RecordAccessStep(args.seqSteps, command); });
    if (args.lastSeqOffset != nullptr) *args.lastSeqOffset = command.offset;
    if (args.lastSeqLength != nullptr) *args.lastSeqLength = command.length;
    StampWriteCommand(run, command, {Section(sections.lbaStamps), Section(sections.checksums)});
}

CommandEnd SeqWriteTest::MainCommand(std::uint64_t commandIndex) {
    PrepareCommand(plan.At(commandIndex), kMainSections);
    return WriteMain();
}

// The write with its retries, then the flush and the read-back.
CommandEnd SeqWriteTest::WriteMain() {
    for (;;) {
        const WriteOutcome write =
            WriteTransfer(run, command, run.writeStats.commandTimer, kMainWrite);
        if (args.commandDelay > 0.0) run.waitTimer.WaitMilliseconds(args.commandDelay);
        LogWriteAttempt(run, command, Section(kMainSections.saveLog), write.written);
        if (EndsForLackOfSpace(run, write)) return CommandEnd::Left;
        RecordCommand(run.writeStats, write.ok, command.length, write.seconds);
        if (write.ok) break;
        switch (HandleFailure(run, command, kWriteFailureResults, write.ataResult,
                              [this] { FlushWrites(run); })) {
            case FailureOutcome::GoOn:
                return CommandEnd::Next;
            case FailureOutcome::EndRun:
                return CommandEnd::Left;
            case FailureOutcome::Resend:
                if (!device.AllocateAccessBuffer(transferBytes, 0))
                    return Return(kAllocateWriteBufferFailed);
                if (args.writeOnly != 1 && !device.ResizeReadBuffer(transferBytes, false))
                    return Return(kAllocateReadBufferFailed);
                break;
        }
    }
    return VerifyWrite(kMainReadBack, false);
}

// After a write that passed: the flush, and unless the run writes only, the read-back and its
// check.
CommandEnd SeqWriteTest::VerifyWrite(const ReadTransferOptions& readBack, bool pauseAfterReadBack) {
    if (args.writeOnly == 1) {
        if (args.flushWriteOnly == 1) FlushWrites(run);
        return CommandEnd::Next;
    }
    FlushWrites(run);
    const ReadOutcome read = ReadTransfer(run, command, run.readStats.commandTimer, readBack);
    if (pauseAfterReadBack && args.commandDelay > 0.0)
        run.waitTimer.WaitMilliseconds(args.commandDelay);
    return CheckReadBack(run, command, read) == ReadBackEnd::Next ? CommandEnd::Next
                                                                  : CommandEnd::Left;
}

// The tail of the range, shorter than one command, right after the pass's whole-length commands.
CommandEnd SeqWriteTest::Remainder() {
    const PlannedCommand tail = plan.At(plan.wholeCommands);
    transferBytes = tail.length;
    if (!device.AllocateWriteBuffer(tail.length)) return Return(kAllocateWriteBufferFailed);
    if (args.writeOnly != 1 && !device.AllocateReadBuffer(tail.length))
        return Return(kAllocateReadBufferFailed);
    PrepareCommand(tail, kRemainderSections);
    const WriteOutcome write =
        WriteTransfer(run, command, run.writeStats.commandTimer, kRemainderWrite);
    LogWriteAttempt(run, command, Section(kRemainderSections.saveLog), write.written);
    if (EndsForLackOfSpace(run, write)) return CommandEnd::Left;
    RecordCommand(run.writeStats, write.ok, command.length, write.seconds);
    if (write.ok) return VerifyWrite(kRemainderReadBack, true);
    if (args.continueOnError != 0) return CommandEnd::Next;
    FlushWrites(run);
    // A failed tail is a failed run: it is not retried, and never passed over unasked.
    run.EndRun(FailedTransferResult(args, write.ataResult, kWriteFileCommandFailed));
    return CommandEnd::Left;
}

// ---------------------------------------------------------------------------------------------
// The end of the run

void SeqWriteTest::EndOfRun() {
    if (transferBytes != 0) {
        if (!device.AllocateAccessBuffer(transferBytes, 0)) {
            run.immediateResult = kAllocateWriteBufferFailed;
            return;
        }
        if (args.writeOnly != 1 && !device.ResizeReadBuffer(transferBytes, false)) {
            run.immediateResult = kAllocateReadBufferFailed;
            return;
        }
    }
    run.endDate = DateText();
    RunGuarded(device, run.log, {Section("CalData"), false}, [&] { CalData(); });
}

void SeqWriteTest::CalData() {
    DecideWriteResult(run);
}

void SeqWriteTest::Report() {
    AppendWriteSummary(run);
}

void SeqWriteTest::RdtDataStep() {
    RdtWriteTotals ownTotals;
    StoreWriteTotals(run, args.rdt != nullptr ? args.rdt->seqWrite : ownTotals);
}

}  // namespace

std::uint8_t SeqWrite(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                      const MediaTestArgs& args, std::int64_t diskBytes,
                      std::uint32_t bytesPerSector) {
    SeqWriteTest test(device, targetHandle, deviceHandle, args, diskBytes, bytesPerSector);
    return test.Run();
}
