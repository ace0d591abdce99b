// The random write test: writes fresh data at random sectors of a range of the target (the raw
// drive or a test file), flushes every write, reads it back and compares it, retrying failed
// writes; then the end of the run with the figures of both directions, the limits of the writes,
// the two-block summary and the totals.
#include <cstring>
#include <optional>
#include <stdexcept>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/retry_policy.h"
#include "disklib/media_tests/save_log_line.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr const char* kTestName = "DiskDevice-RandomWrite";
// The sections of the set-up and of the step record carry the short name.
constexpr const char* kShortTestName = "DiskDevice-RandWrite";

constexpr std::uint64_t kLba48Threshold = 128000000000ull;
// A target of the old 128 GB size is taken as the IDEMA capacity of that class.
constexpr std::uint64_t kOld128GBytes = 128034708480ull;
constexpr std::uint64_t kIdema128GBytes = 128035676160ull;
constexpr std::uint32_t kDefaultRandomSectors = 10240;
constexpr std::uint32_t kRandomLengthUnit = 512;
// Random lengths beyond this many units would not fit a 32-bit byte count.
constexpr int kLargestRandomSectors = 8388607;
constexpr std::uint64_t kMiB = 1048576;
constexpr int kFlushCache = 0xE7;

constexpr std::uint8_t kReadFileCommandFailed = 12;
constexpr std::uint8_t kWriteFileCommandFailed = 13;
constexpr std::uint8_t kDataCompareError = 14;
constexpr std::uint8_t kDriveSeekFailed = 17;
constexpr std::uint8_t kLbaError = 73;
constexpr std::uint8_t kUnableToSaveFile = 89;

// How the loops are left: normally (the closing steps set 100 %), with the result they set, or
// by an immediate return that skips the end of the run.
enum class LoopEnd { Normal, WithResult, Return };

// After one command: the next one, the end of the batch (the time ran out), or the loops left.
enum class CommandEnd { Next, BatchEnded, Left };

struct Transfer {
    bool ok = false;
    double seconds = 0;
    std::uint32_t moved = 0;  // what WriteFile or ReadFile reported
};

std::string HexLength(std::uint32_t value) {
    return Formatted("%06X", value);
}

// " (Len [Byte]: 0x… Actual : 0x…) (Len [Sector]: 0x… Actual : 0x…)", sectors of 512 bytes
// whatever the drive's are.
std::string LengthFigures(std::uint32_t asked, std::uint32_t moved) {
    return " (Len [Byte]: 0x" + HexLength(asked) + " Actual : 0x" + HexLength(moved) + ")" +
           " (Len [Sector]: 0x" + HexLength(asked / 512) + " Actual : 0x" + HexLength(moved / 512) +
           ")";
}

class RandomWriteTest {
  public:
    RandomWriteTest(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                    const MediaTestArgs& args, std::int64_t diskBytes, std::uint32_t bytesPerSector)
        : run(device, args, targetHandle, deviceHandle, diskBytes, bytesPerSector),
          device(device),
          args(args) {
        if (args.rdt != nullptr)
            earlierWriteBytes = static_cast<std::uint64_t>(args.rdt->seqWrite.bytes) +
                                static_cast<std::uint64_t>(args.rdt->randomWrite.bytes);
    }

    std::uint8_t Run();

  private:
    std::optional<std::uint8_t> RefusedParameters();
    void Body();
    LoopEnd SetUp();
    LoopEnd Loops();
    CommandEnd Command(std::uint32_t index, LoopEnd& left);

    bool SetLength(std::uint32_t length);
    void Prepare(const std::string& stamp);
    bool Verify();
    Transfer WriteCommand();
    void SaveLogLine(const Transfer& write, const std::string& stamp);
    Transfer ReadBack();
    bool RestoreBuffers();
    void Flush();

    void AppendFailure(const std::string& head, const std::string& tail = {});
    bool WriteLimitReached() const;

    void ClosingSteps(bool normal);
    void CalData();
    void Summary();
    void RdtDataStep();

    std::uint32_t FixedLength() const;
    double TimeLimit() const { return static_cast<std::uint32_t>(args.testSeconds); }
    LoopEnd Leave(std::uint8_t result) {
        immediate = result;
        return LoopEnd::Return;
    }

    TestRun run;
    DiskDevice& device;
    const MediaTestArgs& args;
    std::optional<std::uint8_t> immediate;  // a return that skips the end of the run
    std::uint64_t earlierWriteBytes = 0;

    std::uint64_t compareFailed = 0;
    std::uint64_t startLba = 0;
    std::uint64_t rangeStart = 0;
    std::uint32_t blockCount = 0;
    std::uint32_t lengthModulus = 0;
    std::uint32_t length = 0;  // of the command now in force
};

std::uint8_t RandomWriteTest::Run() {
    if (auto refused = RefusedParameters()) return *refused;

    if (!RunGuarded(device, run.log, {std::string(kTestName) + "(Clear AccessStep Queue)"}, [&] {
            if (args.randomSteps != nullptr) args.randomSteps->clear();
        })) {
        // The run goes on without the queue emptied.
    }
    bool saveLogOpen = false;
    if (RunGuarded(device, run.log, {std::string(kTestName) + "(SaveLog-Open)"},
                   [&] { saveLogOpen = run.OpenSaveLog(); }) &&
        saveLogOpen) {
        if (!RunGuarded(device, run.log, {kTestName}, [&] { Body(); }))
            run.runResult = kExceptionOccur;
        if (immediate) return *immediate;
    } else {
        // No command has run: the summary shows the figures as they start.
        run.runResult = kUnableToSaveFile;
    }
    RunGuarded(device, run.log, {std::string(kTestName) + "(Summary)", false}, [&] { Summary(); });
    RunGuarded(device, run.log, {std::string(kTestName) + "(RdtData)", false},
               [&] { RdtDataStep(); });
    return run.runResult;
}

std::uint32_t RandomWriteTest::FixedLength() const {
    return args.sectorsPerCommand > 0
               ? static_cast<std::uint32_t>(args.sectorsPerCommand) * run.bytesPerSector
               : static_cast<std::uint32_t>(args.transferKB) * 1024u;
}

// Parameter sets that would divide by zero, never end, or send file offsets to the drive as
// LBAs: refused before any command, with a red line.
std::optional<std::uint8_t> RandomWriteTest::RefusedParameters() {
    const char* refusal = nullptr;
    if (run.bytesPerSector == 0) {
        refusal = "Parameter Error - Bytes Per Sector Is 0";
    } else if (args.ataTransfer == 1 && run.targetHandle != run.deviceHandle) {
        refusal = "Parameter Error - ATA Transfer Needs The Raw Drive As Target";
    } else if (args.ataTransfer == 1 && run.bytesPerSector != kSectorBytes) {
        refusal = "Parameter Error - ATA Transfer Needs 512-Byte Sectors";
    } else if ((args.checksum == 1 || args.stampLba == 1) &&
               run.bytesPerSector < kSmallestStampedSector) {
        refusal = "Parameter Error - Sectors Too Small For The Sector Stamps";
    } else if (args.loopCount < 1 && args.targetMB != 0) {
        refusal = "Parameter Error - Loop Count Below 1 With A Data Amount";
    } else if (args.commandCount == 0 && (args.testSeconds != 0 || args.targetMB != 0)) {
        refusal = "Parameter Error - Command Count 0 With A Time Limit Or Data Amount";
    } else if (args.randomLength == 1 &&
               (args.maxRandomSectors < 0 || args.maxRandomSectors > kLargestRandomSectors)) {
        refusal = "Parameter Error - Random Length Out Of Range";
    } else if (args.randomLength != 1 && FixedLength() == 0) {
        refusal = "Parameter Error - Transfer Length Is 0";
    }
    if (refusal == nullptr) return std::nullopt;
    run.AppendLine(refusal, kColourError);
    return kExecutionFail;
}

bool RandomWriteTest::WriteLimitReached() const {
    if (args.writeLimitMB == 0) return false;
    const std::uint64_t limit = static_cast<std::uint32_t>(args.writeLimitMB);
    const std::uint64_t total = earlierWriteBytes + run.writeStats.bytes;
    return total != 0 && limit <= total / kMiB;
}

void RandomWriteTest::Body() {
    LoopEnd end = LoopEnd::Normal;
    // A limit reached by earlier runs: no command, no start date.
    if (!run.ReadLimitReached(0) && !WriteLimitReached()) {
        end = SetUp();
        if (end == LoopEnd::Normal) end = Loops();
    }
    if (end == LoopEnd::Return) return;
    ClosingSteps(end == LoopEnd::Normal);
    if (immediate) return;
    RunGuarded(device, run.log, {std::string(kTestName) + "(CalData)", false}, [&] { CalData(); });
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
        device, run.log, {std::string(kShortTestName) + "(Variable Initialization)"}, [&] {
            run.use48Bit = run.targetBytes > kLba48Threshold;
            if (run.targetBytes == kOld128GBytes) run.targetBytes = kIdema128GBytes;
            lengthModulus = args.maxRandomSectors == 0
                                ? kDefaultRandomSectors + 1
                                : static_cast<std::uint32_t>(args.maxRandomSectors) + 1;
            run.startDate = DateText();

            length = FixedLength();
            if (!device.AllocateWriteBuffer(length)) {
                end = Leave(kAllocateWriteBufferFailed);
                return;
            }
            if (args.writeOnly != 1 && !device.AllocateReadBuffer(length)) {
                end = Leave(kAllocateReadBufferFailed);
                return;
            }

            startLba = static_cast<std::uint64_t>(args.startLba);
            std::uint64_t endLba = static_cast<std::uint64_t>(args.endLba);
            if (startLba > endLba) std::swap(startLba, endLba);
            const std::uint64_t sectors = run.targetBytes / run.bytesPerSector;
            if (sectors == 0 || startLba > sectors - 1) {
                end = Leave(kLbaError);
                return;
            }
            rangeStart = startLba * run.bytesPerSector;
            const std::uint64_t lastLba = sectors - 1;
            if (endLba == 0 || endLba > lastLba) endLba = lastLba;
            const std::uint64_t rangeBytes = (endLba - startLba + 1) * run.bytesPerSector;
            // A shorter range would wrap the count of start positions and let
            // commands reach sectors outside it.
            if (rangeBytes < device.writeLength) {
                run.AppendLine("Parameter Error - Lba Range Shorter Than One Transfer",
                               kColourError);
                end = Leave(kLbaError);
                return;
            }
            blockCount =
                static_cast<std::uint32_t>((rangeBytes - device.writeLength) / run.bytesPerSector);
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
    for (;;) {
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            if (run.StopRequested()) return LoopEnd::WithResult;
            run.PublishLoop(loop);
            run.elapsedSeconds = 0;
            do {
                if (args.testSeconds != 0 && run.elapsedSeconds == 0) run.runTimer.Restart(true);
                for (std::uint32_t index = 0; index < commands; ++index) {
                    const CommandEnd end = Command(index, left);
                    if (end == CommandEnd::Left) return left;
                    if (end == CommandEnd::BatchEnded) break;
                }
                // Every batch ends with a flush of what it wrote.
                Flush();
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

CommandEnd RandomWriteTest::Command(std::uint32_t index, LoopEnd& left) {
    auto leave = [&left](LoopEnd how) {
        left = how;
        return CommandEnd::Left;
    };
    if (run.StopRequested()) return leave(LoopEnd::WithResult);

    if (args.randomLength == 1) {
        std::uint32_t units = device.XorShift128() % lengthModulus;
        if (units == 0) units = 1;
        if (!SetLength(units * kRandomLengthUnit)) return leave(LoopEnd::WithResult);
    }
    if (args.randomWords == 1) {
        device.FillRandomWords();
    } else if (args.randomSector == 1) {
        device.FillRandomSector();
    }

    // A range the size of one transfer has no start position: the run ends as an exception of
    // the address draw would end it, never by a division by zero.
    if (blockCount == 0) throw std::domain_error("No start position in the Lba range");
    const std::uint32_t drawn = device.XorShift128() % blockCount;
    run.commandOffset =
        static_cast<std::int64_t>(rangeStart + std::uint64_t{drawn} * run.bytesPerSector);
    run.PublishLba(static_cast<std::int64_t>(startLba + drawn));

    const auto offset = static_cast<std::uint64_t>(run.commandOffset);
    if (offset + device.writeLength > run.targetBytes &&
        !SetLength(static_cast<std::uint32_t>(run.targetBytes - offset)))
        return leave(LoopEnd::WithResult);

    const std::string stamp = StampText(platform::GetLocalTime());
    Prepare(stamp);

    bool written = false;
    for (;;) {
        const Transfer write = WriteCommand();
        if (args.saveLog == 1) SaveLogLine(write, stamp);
        RecordCommand(run.writeStats, write.ok, device.writeLength, write.seconds);
        if (write.ok) {
            written = true;
            break;
        }
        const FailureOutcome handled =
            HandleFailure(run, kWriteFailureResults, run.runResult, [this] { Flush(); });
        if (handled == FailureOutcome::EndRun) return leave(LoopEnd::WithResult);
        if (handled == FailureOutcome::GoOn) break;
        if (!RestoreBuffers()) return leave(LoopEnd::Return);
    }
    if (written && !Verify()) return leave(LoopEnd::WithResult);
    run.bytesDone += device.writeLength;

    run.PublishPercent(run.ProgressPercent(index, static_cast<std::uint32_t>(args.commandCount)));
    if (run.TimeIsUp()) return CommandEnd::BatchEnded;
    if (run.ReadLimitReached(run.readStats.bytes)) return leave(LoopEnd::Normal);
    if (WriteLimitReached()) return leave(LoopEnd::Normal);
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return leave(LoopEnd::Normal);
    return CommandEnd::Next;
}

// After a passed write: the flush and, unless the run only writes, the read-back and the
// compare. False when the run ends here.
bool RandomWriteTest::Verify() {
    if (args.writeOnly == 1) {
        if (args.flushWriteOnly == 1) Flush();
        return true;
    }
    Flush();
    const Transfer read = ReadBack();
    RecordCommand(run.readStats, read.ok, device.readLength, read.seconds);
    if (!read.ok) {
        if (args.continueOnError != 0) return true;
        Flush();
        run.EndRun(args.ataTransfer == 1 ? run.runResult : kReadFileCommandFailed);
        return false;
    }
    if (std::memcmp(device.dataInBuffer, device.writeBuffer, device.readLength) == 0) return true;
    // A read-back's bytes count once its data compared equal, or the difference passed.
    run.readStats.bytes -= device.readLength;
    ++compareFailed;
    CriticalSection ownLock;
    CriticalSection& saveLock = args.saveLock != nullptr ? *args.saveLock : ownLock;
    device.SaveBuf(saveLock, run.log, 0, device.dumpName, device.dumpFolder,
                   device.preferredDumpFolder, 1, 0, device.readLength, 0, std::string(), 0);
    device.SaveBuf(saveLock, run.log, 0, device.dumpName, device.dumpFolder,
                   device.preferredDumpFolder, 1, 0, device.writeLength, 0, std::string(), 1);
    if (args.continueOnError != 0) {
        run.readStats.bytes += device.readLength;
        return true;
    }
    Flush();
    run.EndRun(kDataCompareError);
    return false;
}

// The step record and the sector stamps of the command.
void RandomWriteTest::Prepare(const std::string& stamp) {
    if (args.recordSteps == 1) {
        RunGuarded(device, run.log, {std::string(kShortTestName) + "(LogHist)"}, [&] {
            if (args.randomSteps != nullptr)
                args.randomSteps->push_back({run.commandOffset, device.writeLength, stamp});
        });
    }
    if (args.stampLba != 1 && args.checksum != 1) return;
    const StampFields fields{args.stampLba == 1, args.stampTag == 1, args.stampTime == 1,
                             args.checksum == 1, static_cast<std::uint32_t>(args.tagValue)};
    const char* section = args.stampLba == 1 ? "(LogLba)" : "(ChkSum)";
    if (!RunGuarded(device, run.log, {std::string(kTestName) + section}, [&] {
            StampSectors(device, device.writeBuffer, device.writeLength, run.bytesPerSector,
                         static_cast<std::uint64_t>(device.lbaValue), stamp, fields);
        }))
        run.runResult = kExceptionOccur;
}

// ---------------------------------------------------------------------------------------------
// The write, the SaveLog line, the read-back and the flush of one command

void RandomWriteTest::AppendFailure(const std::string& head, const std::string& tail) {
    run.AppendLine(head + " - Lba : 0x" + device.lbaText + tail, kColourError);
}

Transfer RandomWriteTest::WriteCommand() {
    Transfer outcome;
    // The retry line names the failing command's length, whatever line set it last.
    device.lengthValue = device.writeLength / run.bytesPerSector;
    device.lengthText = Formatted("%llX", static_cast<unsigned long long>(device.lengthValue));
    HiTimer& timer = run.writeStats.commandTimer;
    timer.Start();
    if (args.ataTransfer == 1) {
        const std::uint8_t result = device.WriteFileATA(
            run.deviceHandle, run.log, args.randomSector, args.scsiAddress, args.scsiFlag,
            args.fuaWrite, args.postChunkStep, run.commandTimeout, run.use48Bit,
            args.bufferedPassThrough, device.writeLength, run.commandOffset, device.writeBuffer,
            args.isMaster, args.controlPort, args.commandPort, args.taskFileOut,
            args.previousTaskFileOut);
        if (result == kExecutionPass) {
            outcome.ok = true;
        } else {
            run.runResult = result;
            AppendFailure("WriteFileATA Error");
        }
    } else {
        bool positioned = false;
        bool raised = false;
        try {
            std::int64_t position = -1;
            positioned = platform::SetFilePointerEx(run.targetHandle, run.commandOffset, &position,
                                                    platform::FILE_BEGIN) &&
                         position == run.commandOffset;
        } catch (...) {
            raised = true;
        }
        if (!positioned) {
            run.runResult = kDriveSeekFailed;
            run.lastWriteError = DiskDevice::GetLastErrorText();
            if (!raised) AppendFailure("Seek Error", " , " + run.lastWriteError);
        } else {
            try {
                const bool written = platform::WriteFile(run.targetHandle, device.writeBuffer,
                                                         device.writeLength, &outcome.moved);
                outcome.ok = written;
                if (!written) {
                    run.lastWriteError = DiskDevice::GetLastErrorText();
                    AppendFailure("WriteFile Error", " , " + run.lastWriteError);
                }
                if (outcome.moved != device.writeLength) {
                    outcome.ok = false;
                    AppendFailure("WriteFile Data Length Error",
                                  LengthFigures(device.writeLength, outcome.moved));
                }
            } catch (...) {
                outcome.ok = false;
                run.runResult = kWriteFileCommandFailed;
                run.lastWriteError = DiskDevice::GetLastErrorText();
                AppendFailure("WriteFile Exception Error", " , " + run.lastWriteError);
            }
        }
    }
    outcome.seconds = static_cast<double>(timer.ElapsedSeconds());
    timer.Stop();
    if (args.commandDelay > 0.0) run.waitTimer.WaitMilliseconds(args.commandDelay);
    return outcome;
}

void RandomWriteTest::SaveLogLine(const Transfer& write, const std::string& stamp) {
    RunGuarded(device, run.log, {std::string(kTestName) + "(SaveLog)"}, [&] {
        SetTransferFields(device, device.writeBuffer, device.writeLength, write.moved,
                          run.bytesPerSector);
        const std::string line = ::SaveLogLine(device, stamp);
        if (run.saveLogStream.is_open()) run.saveLogStream << line << std::endl;
    });
}

Transfer RandomWriteTest::ReadBack() {
    Transfer outcome;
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
                if (!platform::ReadFile(run.targetHandle, device.dataInBuffer, device.readLength,
                                        &outcome.moved)) {
                    run.lastReadError = DiskDevice::GetLastErrorText();
                    AppendFailure("ReadFile Error", " , " + run.lastReadError);
                } else if (outcome.moved != device.readLength) {
                    AppendFailure("ReadFile Data Length Error",
                                  LengthFigures(device.readLength, outcome.moved));
                } else {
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

// Before a failed write is sent again: the buffers at the command's length.
bool RandomWriteTest::RestoreBuffers() {
    if (!device.AllocateAccessBuffer(length, 0)) {
        immediate = kAllocateWriteBufferFailed;
        return false;
    }
    if (args.writeOnly != 1 && !device.ResizeReadBuffer(length, false)) {
        immediate = kAllocateReadBufferFailed;
        return false;
    }
    return true;
}

// FLUSH CACHE on the drive, or the target's own flush. A failing FLUSH CACHE leaves its code
// unless the run already failed; a passing one changes neither the result nor the log, so that
// a failure's code and its red lines survive it.
void RandomWriteTest::Flush() {
    if (args.ataFlush != 1) {
        platform::FlushFileBuffers(run.targetHandle);
        return;
    }
    AtaArgs flush = AtaArgs::On(RouteOf(args));
    flush.scsiFlag = 0;
    flush.bufferedFlag = 0;
    flush.timeoutSeconds = 0;
    flush.fillRandomSector = args.randomSector;
    flush.command = kFlushCache;
    const std::uint8_t result = device.ATA(run.deviceHandle, run.log, flush);
    if (result != kExecutionPass && run.runResult == kExecutionPass) run.runResult = result;
}

// ---------------------------------------------------------------------------------------------
// The end of the run

void RandomWriteTest::ClosingSteps(bool normal) {
    if (normal) run.PublishFullProgress();
    bool restored = true;
    RunGuarded(device, run.log, {std::string(kTestName) + "(SetBuffer)", false},
               [&] { restored = RestoreBuffers(); });
    if (!restored) return;
    run.endDate = DateText();
}

void RandomWriteTest::CalData() {
    CalculateRunFigures(run.writeStats);
    CalculateRunFigures(run.readStats);
    run.DecideResult(run.writeStats, true);
}

void RandomWriteTest::Summary() {
    auto line = [this](std::string text, int colour) { run.AppendLine(std::move(text), colour); };
    auto failureRate = [](const TransferStatistics& stats) {
        return stats.commands == 0 ? 0.0
                                   : static_cast<double>(stats.failed) /
                                         static_cast<double>(stats.commands) * 100.0;
    };
    auto validBlock = [&](const TransferStatistics& stats) {
        const std::uint64_t valid = stats.commands - stats.failed;
        const double average =
            valid == 0 ? 0.0 : stats.sumSeconds * 1000.0 / static_cast<double>(valid);
        line("       Valid Command :", kColourHeading);
        line(Formatted("               Count = %d", CounterValue(valid)), kColourNormal);
        line(Formatted("                 Max = %3.2f ms", stats.maxSeconds * 1000.0),
             kColourNormal);
        line(Formatted("                 Min = %3.2f ms", stats.minSeconds * 1000.0),
             kColourNormal);
        line(Formatted("             Average = %3.2f ms", average), kColourNormal);
    };

    const TransferStatistics& write = run.writeStats;
    line(Formatted("Total Write Commands : %d", CounterValue(write.commands)), kColourSummary);
    line(Formatted("  Total Write Failed : %d", CounterValue(write.failed)), kColourSummary);
    line(" Write Error Message : " + run.lastWriteError, kColourSummary);
    line(Formatted("  Write Failure Rate : %3.2f%%", failureRate(write)), kColourSummary);
    line(Formatted("         Retry Count : %d", run.retryCount), kColourSummary);
    line(Formatted("      SenseKey Retry : %d", run.senseRetryCount), kColourSummary);
    line(run.senseStatus == kExecutionPass
             ? Formatted("            SenseKey : 0x%.4X", unsigned{run.senseKey})
             : std::string("            SenseKey : 0xFFFF"),
         kColourSummary);
    validBlock(write);
    line(Formatted("    Total Write Data : %20.2f MB", write.totalMB), kColourSummary);
    line(Formatted("       Transfer Rate : %20.2f KB/s", write.rateKBs), kColourSummary);
    line(Formatted(" Max. Tx. Write Data : %20.2f MB", write.maxRateMB), kColourSummary);
    line(Formatted("  Max. Transfer Rate : %20.2f KB/s", write.maxRateKBs), kColourSummary);
    line(Formatted(" Min. Tx. Write Data : %20.2f MB", write.minRateMB), kColourSummary);
    line(Formatted("  Min. Transfer Rate : %20.2f KB/s", write.minRateKBs), kColourSummary);

    if (args.writeOnly != 1) {
        const TransferStatistics& read = run.readStats;
        line(Formatted(" Total Read Commands : %d", CounterValue(read.commands)), kColourSummary);
        line(Formatted("   Total Read Failed : %d", CounterValue(read.failed)), kColourSummary);
        line("  Read Error Message : " + run.lastReadError, kColourSummary);
        line(Formatted("Total Compare Failed : %d", CounterValue(compareFailed)), kColourSummary);
        line(Formatted("   Read Failure Rate : %3.2f%%", failureRate(read)), kColourSummary);
        validBlock(read);
        line(Formatted("     Total Read Data : %20.2f MB", read.totalMB), kColourSummary);
        line(Formatted("       Transfer Rate : %20.2f KB/s", read.rateKBs), kColourSummary);
        line(Formatted("  Max. Tx. Read Data : %20.2f MB", read.maxRateMB), kColourSummary);
        line(Formatted("  Max. Transfer Rate : %20.2f KB/s", read.maxRateKBs), kColourSummary);
        line(Formatted("  Min. Tx. Read Data : %20.2f MB", read.minRateMB), kColourSummary);
        line(Formatted("  Min. Transfer Rate : %20.2f KB/s", read.minRateKBs), kColourSummary);
    }
    line("          Start Date : " + run.startDate, kColourDate);
    line("            End Date : " + run.endDate, kColourDate);
    run.AppendPowerLines();
}

void RandomWriteTest::RdtDataStep() {
    if (args.rdt != nullptr) {
        RdtWriteTotals& totals = args.rdt->randomWrite;
        totals.writeRate = run.writeStats.rateKBs;
        totals.readRate = run.readStats.rateKBs;
        if (args.accumulate == 1) {
            totals.seconds += static_cast<double>(run.writeStats.commandTimer.TotalSeconds());
            totals.failures += static_cast<std::int64_t>(run.writeStats.failed);
            totals.bytes += static_cast<std::int64_t>(run.writeStats.bytes);
        }
    }
    if (args.saveLog == 1) run.CloseSaveLog();
}

}  // namespace

std::uint8_t DiskDevice::RandomWrite(HANDLE targetHandle, HANDLE deviceHandle,
                                     const MediaTestArgs& args, std::int64_t diskBytes,
                                     std::uint32_t bytesPerSector) {
    RandomWriteTest test(*this, targetHandle, deviceHandle, args, diskBytes, bytesPerSector);
    return test.Run();
}
