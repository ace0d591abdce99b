// The sequential write test: the range written command after command from its first LBA, each
// command optionally stamped, read back and compared; passes, loops and cycles by count, time or
// data amount; a shorter remainder command for the tail of the range in every pass; the summary
// and the run's totals at the end.
#include <cstdint>
#include <optional>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/read_back_compare.h"
#include "disklib/media_tests/read_transfer.h"
#include "disklib/media_tests/retry_policy.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"
#include "disklib/media_tests/write_buffer_fill.h"
#include "disklib/media_tests/write_flush.h"
#include "disklib/media_tests/write_run_end.h"
#include "disklib/media_tests/write_transfer.h"

namespace {

constexpr const char* kTestName = "DiskDevice-SeqWrite";

constexpr std::uint8_t kWriteFileCommandFailed = 13;
constexpr std::uint8_t kLbaError = 73;
constexpr std::uint8_t kUnableToSaveFile = 89;

// The texts of the main commands and of the remainder differ: each keeps its own.
const WriteTransferOptions kMainWrite{{" (Len [Byte] : 0x", " (Len [Sector] : 0x"}, true, false};
const WriteTransferOptions kRemainderWrite{{" (Len : 0x", nullptr}, true, false};
const ReadTransferOptions kMainReadBack = ReadBackOptions({", ", false, {" (Len : 0x", nullptr}});
const ReadTransferOptions kRemainderReadBack =
    ReadBackOptions({" , ", false, {" (Len : 0x", nullptr}});

std::string Section(const char* name) {
    return std::string(kTestName) + "(" + name + ")";
}

// How a command, a pass or the loops ended.
enum class Flow {
    Next,      // on with the run
    TimeUp,    // the pass's time has run out
    Finished,  // a limit or the data amount was reached: the normal end
    Ended,     // a stop or a failure ended the run with its result
};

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

    Flow Loops();
    Flow Pass();
    Flow MainCommands();
    Flow MainCommand(std::uint64_t commandIndex);
    Flow Remainder();
    void PrepareCommand(std::int64_t offset, const CommandSections& sections);
    Flow WriteMain();
    Flow VerifyWrite(const ReadTransferOptions& readBack, bool pauseAfterReadBack);
    bool UseLength(std::uint32_t length);

    void EndOfRun();
    void CalData();
    void Report();
    void RdtDataStep();

    bool TimeMode() const { return args.testSeconds != 0; }
    double TimeLimit() const { return static_cast<std::uint32_t>(args.testSeconds); }
    bool LimitReached() const;
    Flow Return(std::uint8_t result) {
        immediate = result;
        return Flow::Ended;
    }

    TestRun run;
    DiskDevice& device;
    const MediaTestArgs& args;
    std::optional<std::uint8_t> immediate;  // a return that skips the end of the run

    // The plan of one pass.
    std::uint32_t setUpLength = 0;    // bytes of a whole-length command
    std::uint32_t transferBytes = 0;  // bytes of the command in progress
    std::int64_t startOffset = 0;
    std::uint64_t commandsPerPass = 0;
    std::uint32_t remainderBytes = 0;
    std::uint64_t commandsWithRemainder = 0;

    std::string stampText;  // the current command's time stamp
};

std::uint8_t SeqWriteTest::Run() {
    if (auto refused = RefusedParameters()) return *refused;

    RunGuarded(device, run.log, {Section("Clear AccessStep Queue")}, [&] {
        if (args.seqSteps != nullptr) args.seqSteps->clear();
    });
    bool saveLogOpen = false;
    if (!RunGuarded(device, run.log, {Section("SaveLog-Open")},
                    [&] { saveLogOpen = run.OpenSaveLog(); }) ||
        !saveLogOpen)
        return kUnableToSaveFile;

    if (!RunGuarded(device, run.log, {kTestName}, [&] { Body(); })) run.runResult = kExceptionOccur;
    if (immediate) return *immediate;
    RunGuarded(device, run.log, {Section("Report"), false}, [&] { Report(); });
    RunGuarded(device, run.log, {Section("RdtData"), false}, [&] { RdtDataStep(); });
    return run.runResult;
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
    Flow flow = Flow::Finished;
    if (!EarlyLimitReached()) {
        RunGuarded(device, run.log, {Section("Variable Initialization")}, [&] { SetUp(); });
        if (immediate) return;
        flow = Loops();
        if (immediate) return;
    }
    if (flow != Flow::Ended) run.PublishFullProgress();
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
    setUpLength = transferBytes = run.FixedLength();
    if (!device.AllocateWriteBuffer(transferBytes)) {
        immediate = kAllocateWriteBufferFailed;
        return;
    }
    if (args.writeOnly != 1 && !device.AllocateReadBuffer(transferBytes)) {
        immediate = kAllocateReadBufferFailed;
        return;
    }
    const std::optional<LbaRange> range = run.TestRange();
    if (!range) {
        immediate = kLbaError;
        return;
    }
    startOffset = static_cast<std::int64_t>(range->startLba * run.bytesPerSector);
    const std::uint64_t rangeBytes = (range->endLba - range->startLba + 1) * run.bytesPerSector;
    commandsPerPass = rangeBytes / setUpLength;
    remainderBytes = static_cast<std::uint32_t>(rangeBytes % setUpLength);
    commandsWithRemainder = commandsPerPass + (remainderBytes > 0 ? 1 : 0);
    run.SetUpAmount();
}

// ---------------------------------------------------------------------------------------------
// The loop nest: cycles while a data amount is not reached, loops 1 to loopCount, passes while a
// loop's time lasts, the commands of a pass

Flow SeqWriteTest::Loops() {
    for (;;) {
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            if (run.StopRequested()) return Flow::Ended;
            run.PublishLoop(loop);
            if (TimeMode()) {
                run.elapsedSeconds = 0;
                run.runTimer.Restart(true);
            }
            const Flow flow = Pass();
            if (flow == Flow::Ended || flow == Flow::Finished) return flow;
            // The time ran out at a remainder: no further pass or loop of this cycle.
            if (flow == Flow::TimeUp) break;
        }
        if (args.targetMB == 0 || run.bytesDone >= run.bytesTarget) return Flow::Finished;
    }
}

// The passes of one loop: one, or as many as its time allows.
Flow SeqWriteTest::Pass() {
    for (;;) {
        if (!UseLength(setUpLength)) return Flow::Ended;
        Flow flow = MainCommands();
        if (flow == Flow::Ended || flow == Flow::Finished) return flow;
        if (remainderBytes > 0) {
            flow = Remainder();
            if (flow == Flow::Ended) return flow;
            run.bytesDone += remainderBytes;
            run.PublishPercent(run.ProgressPercent(commandsPerPass + 1, commandsWithRemainder));
            if (run.TimeIsUp()) return Flow::TimeUp;
            if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return Flow::Finished;
        }
        FlushWrites(run);
        if (TimeMode() && TimeLimit() > run.elapsedSeconds) continue;
        std::int64_t position = 0;
        platform::SetFilePointerEx(run.targetHandle, startOffset, &position, platform::FILE_BEGIN);
        return Flow::Next;
    }
}

Flow SeqWriteTest::MainCommands() {
    for (std::uint64_t index = 0; index < commandsPerPass; ++index) {
        if (run.StopRequested()) return Flow::Ended;
        if (MainCommand(index) == Flow::Ended) return Flow::Ended;
        run.bytesDone += device.writeLength;
        // By count the percent lags one command behind, as in every test.
        run.PublishPercent(run.ProgressPercent(index, commandsWithRemainder));
        if (run.TimeIsUp()) return Flow::TimeUp;
        if (LimitReached()) return Flow::Finished;
    }
    return Flow::Next;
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

// The fill, the command's offset and LBA, its time stamp, its record and its stamps.
void SeqWriteTest::PrepareCommand(std::int64_t offset, const CommandSections& sections) {
    if (!RunGuarded(device, run.log, {Section(sections.fill)},
                    [&] { FillWriteBuffer(device, args.randomWords, args.randomSector); }))
        run.runResult = kExceptionOccur;
    run.commandOffset = offset;
    run.PublishLba(offset / run.bytesPerSector);
    stampText = CommandStampText();
    if (args.recordSteps == 1)
        RunGuarded(device, run.log, {Section(sections.record)},
                   [&] { RecordAccessStep(args.seqSteps, offset, device.writeLength, stampText); });
    if (args.lastSeqOffset != nullptr) *args.lastSeqOffset = offset;
    if (args.lastSeqLength != nullptr) *args.lastSeqLength = device.writeLength;
    StampWriteCommand(run, {Section(sections.lbaStamps), Section(sections.checksums)}, stampText);
}

Flow SeqWriteTest::MainCommand(std::uint64_t commandIndex) {
    PrepareCommand(static_cast<std::int64_t>(commandIndex * setUpLength) + startOffset,
                   kMainSections);
    return WriteMain();
}

// The write with its retries, then the flush and the read-back.
Flow SeqWriteTest::WriteMain() {
    for (;;) {
        const WriteOutcome write = WriteTransfer(run, run.writeStats.commandTimer, kMainWrite);
        if (args.commandDelay > 0.0) run.waitTimer.WaitMilliseconds(args.commandDelay);
        LogWriteAttempt(run, Section(kMainSections.saveLog), write.written, stampText);
        RecordCommand(run.writeStats, write.ok, device.writeLength, write.seconds);
        if (write.ok) break;
        // The retry line shows the command's length in sectors.
        device.lengthValue = device.writeLength / run.bytesPerSector;
        device.lengthText = Formatted("%llX", static_cast<unsigned long long>(device.lengthValue));
        switch (HandleFailure(run, kWriteFailureResults, write.ataResult,
                              [this] { FlushWrites(run); })) {
            case FailureOutcome::GoOn:
                return Flow::Next;
            case FailureOutcome::EndRun:
                return Flow::Ended;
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
Flow SeqWriteTest::VerifyWrite(const ReadTransferOptions& readBack, bool pauseAfterReadBack) {
    if (args.writeOnly == 1) {
        if (args.flushWriteOnly == 1) FlushWrites(run);
        return Flow::Next;
    }
    FlushWrites(run);
    const ReadOutcome read = ReadTransfer(run, run.readStats.commandTimer, readBack);
    if (pauseAfterReadBack && args.commandDelay > 0.0)
        run.waitTimer.WaitMilliseconds(args.commandDelay);
    return CheckReadBack(run, read) == ReadBackEnd::Next ? Flow::Next : Flow::Ended;
}

// The tail of the range, shorter than one command, right after the pass's whole-length commands.
Flow SeqWriteTest::Remainder() {
    transferBytes = remainderBytes;
    if (!device.AllocateWriteBuffer(remainderBytes)) return Return(kAllocateWriteBufferFailed);
    if (args.writeOnly != 1 && !device.AllocateReadBuffer(remainderBytes))
        return Return(kAllocateReadBufferFailed);
    PrepareCommand(startOffset + static_cast<std::int64_t>(commandsPerPass * setUpLength),
                   kRemainderSections);
    const WriteOutcome write = WriteTransfer(run, run.writeStats.commandTimer, kRemainderWrite);
    LogWriteAttempt(run, Section(kRemainderSections.saveLog), write.written, stampText);
    RecordCommand(run.writeStats, write.ok, device.writeLength, write.seconds);
    if (write.ok) return VerifyWrite(kRemainderReadBack, true);
    if (args.continueOnError != 0) return Flow::Next;
    FlushWrites(run);
    // A failed tail is a failed run: it is not retried, and never passed over unasked.
    run.EndRun(args.ataTransfer == 1 ? write.ataResult : kWriteFileCommandFailed);
    return Flow::Ended;
}

// ---------------------------------------------------------------------------------------------
// The end of the run

void SeqWriteTest::EndOfRun() {
    if (transferBytes != 0) {
        if (!device.AllocateAccessBuffer(transferBytes, 0)) {
            immediate = kAllocateWriteBufferFailed;
            return;
        }
        if (args.writeOnly != 1 && !device.ResizeReadBuffer(transferBytes, false)) {
            immediate = kAllocateReadBufferFailed;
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

std::uint8_t DiskDevice::SeqWrite(HANDLE targetHandle, HANDLE deviceHandle,
                                  const MediaTestArgs& args, std::int64_t diskBytes,
                                  std::uint32_t bytesPerSector) {
    SeqWriteTest test(*this, targetHandle, deviceHandle, args, diskBytes, bytesPerSector);
    return test.Run();
}
