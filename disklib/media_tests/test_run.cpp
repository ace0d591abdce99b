/*
 * Holds what surrounds the commands of a media test: refusing parameters, deriving range and
 * amount, publishing progress, noticing stops and limits, and settling the result. The sequential
 * write test calls CommonRefusal before anything else, then SetUpCommandSize, TestRange and
 * SetUpAmount; its loops use ProgressPercent, TimeIsUp and StopRequested to decide whether to go
 * on. Outcomes meet in runResult, which DecideResult judges at the end, while immediateResult
 * makes RunSections skip the summary and totals. The drive object points at the caller's variables
 * from construction to destruction.
 */
#include "disklib/media_tests/test_run.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/read_back_compare.h"
#include "disklib/media_tests/save_log_line.h"
#include "disklib/media_tests/sector_stamp.h"

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kOld128GBytes = 128034708480ull;
constexpr std::uint64_t kIdema128GBytes = 128035676160ull;
constexpr int kPowerEventStatus = 22;
constexpr int kCountedPowerEventStatus = 11;

// A limit is compared as the unsigned number its bits make: a negative one acts as a very large
// one. 0 is no limit.
bool Above(double value, int limit) {
    return limit != 0 && value > static_cast<double>(static_cast<std::uint32_t>(limit));
}

bool Below(double value, int limit) {
    return limit != 0 && value < static_cast<double>(static_cast<std::uint32_t>(limit));
}

// A data limit in whole MiB (0: none) against the bytes counted so far.
bool AmountLimitReached(int limitMB, std::uint64_t bytes) {
    // The division drops a started MiB: a limit of 10 is reached at 10485760 bytes, not at
    // 10485759, which still counts as 9.
    return limitMB != 0 && static_cast<std::uint32_t>(limitMB) <= bytes / kMiB;
}

}  // namespace

std::string Formatted(const char* format, ...) {
    char fixed[512];
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // The first vsnprintf uses up its argument list, so a second pass for long text needs this
    // copy; every path has to end it.
    va_copy(again, arguments);
    const int length = std::vsnprintf(fixed, sizeof fixed, format, arguments);
    va_end(arguments);
    std::string text;
    if (length < 0) {
        va_end(again);
        return text;
    }
    // The returned length leaves out the terminator: 511 characters fit the fixed buffer, 512 need
    // the second pass, which writes its terminator onto the one the string already holds.
    if (static_cast<std::size_t>(length) < sizeof fixed) {
        text.assign(fixed, static_cast<std::size_t>(length));
    } else {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

// Both texts are made after every command: without printf's machinery.
std::string LbaText(std::int64_t lba) {
    char text[8];
    // 32 bits give at most eight hex digits, just the room in the array, so the conversion cannot
    // run out. There are no leading zeros: LBA 255 becomes FF.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(lba));
    char* end = std::to_chars(text, text + sizeof text, low, 16).ptr;
    for (char* digit = text; digit != end; ++digit)
        if (*digit >= 'a') *digit = static_cast<char>(*digit - 'a' + 'A');
    return std::string(text, end);
}

std::string DateText() {
    const platform::SYSTEMTIME now = platform::GetLocalTime();
    return Formatted("%04u-%02u-%02u %02u:%02u:%02u", unsigned{now.wYear}, unsigned{now.wMonth},
                     unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute},
                     unsigned{now.wSecond});
}

int CounterValue(std::uint64_t counter) {
    return static_cast<int>(static_cast<std::uint32_t>(counter));
}

DriveRoute RouteOf(const MediaTestArgs& args) {
    DriveRoute route;
    route.devicePath = args.devicePath;
    route.raidFlag = args.raidFlag;
    route.bridgeFlag = args.bridgeFlag;
    route.windowsRelease = args.windowsRelease;
    route.scsiAddress = args.scsiAddress;
    route.scsiFlag = args.scsiFlag;
    // Taken as given: a 0 is not turned into 60 here, as the constructor does for the run's own
    // commandTimeout.
    route.timeoutSeconds = args.commandTimeout;
    route.isMaster = args.isMaster;
    route.controlPort = args.controlPort;
    route.commandPort = args.commandPort;
    route.taskFileOut = args.taskFileOut;
    route.previousTaskFileOut = args.previousTaskFileOut;
    return route;
}

// Binds the drive object's targets to this run, so two runs on one drive object must not overlap:
// the later one takes the targets over, and whichever ends first clears them for both. Without a
// caller's log the lines go to the run's own.
TestRun::TestRun(DiskDevice& device, const MediaTestArgs& args, HANDLE targetHandle,
                 HANDLE deviceHandle, std::int64_t diskBytes, std::uint32_t bytesPerSector)
    : device(device),
      args(args),
      log(args.log != nullptr ? *args.log : ownLog_),
      targetHandle(targetHandle),
      deviceHandle(deviceHandle),
      bytesPerSector(bytesPerSector),
      targetBytes(static_cast<std::uint64_t>(diskBytes)),
      commandTimeout(args.commandTimeout == 0 ? 60 : args.commandTimeout) {
    // The views of the argument list are never bound: the window reads the targets.
    device.lbaTarget = args.currentLba;
    device.percentTarget = args.percent;
    device.loopTarget = args.loopNumber;
    device.toldDumpFolders = &toldDumpFolders_;
    // With a front end running the flag is left alone, so a stop requested before this point still
    // reaches the run.
    if (!device.frontEndRunning) device.stopFlag = 0;
    // Sequential and random totals count together against one limit. They are read once, here, so
    // the amounts this run stores later are not counted twice.
    if (args.rdt != nullptr) {
        earlierReadBytes_ = static_cast<std::uint64_t>(args.rdt->seqRead.bytes) +
                            static_cast<std::uint64_t>(args.rdt->randomRead.bytes);
        earlierWriteBytes_ = static_cast<std::uint64_t>(args.rdt->seqWrite.bytes) +
                             static_cast<std::uint64_t>(args.rdt->randomWrite.bytes);
    }
}

TestRun::~TestRun() {
    // The caller's variables and this run's record may be gone before the drive object's next run.
    device.lbaTarget = nullptr;
    device.percentTarget = nullptr;
    device.loopTarget = nullptr;
    device.toldDumpFolders = nullptr;
}

// Value and text are both set before the update call, so the update finds them describing the same
// command.
void TestRun::PublishLba(const MediaCommand& command) {
    device.lbaValue = static_cast<std::int64_t>(command.firstLba);
    device.lbaText = command.lbaText;
    device.UpdateLba();
}

void TestRun::PublishPercent(double percent) {
    device.percentValue = percent;
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, percent, std::chars_format::fixed, 2);
    // Two decimals, as in 12.50 for 12.5. A number too long for the array leaves the text empty
    // instead of cut off.
    device.percentText.assign(text, written.ec == std::errc() ? written.ptr : text);
    device.UpdateProgress();
}

void TestRun::PublishLoop(int loop) {
    device.loopValue = loop;
    device.loopText = std::to_string(loop);
    device.UpdateLoop();
}

// Also the normal end of the loops: it drops a stop request still pending and stops the run timer,
// so it must not be called while commands remain.
void TestRun::PublishFullProgress() {
    device.percentText = "100.0";
    device.percentValue = 100.0;
    device.UpdateProgress();
    device.stopFlag = 0;
    runTimer.Stop();
}

// Returns the line of the first rule broken, or null when the run may start. It must run before
// the set-up, which relies on these bounds for its divisions and lengths.
const char* TestRun::CommonRefusal(SectorFields fields) const {
    if (bytesPerSector == 0) return "Parameter Error - Bytes Per Sector Is 0";
    // Equal handles are the sign that the target is the raw drive and not a test file, whose
    // offsets are no LBAs of the drive.
    if (args.ataTransfer == 1 && targetHandle != deviceHandle)
        return "Parameter Error - ATA Transfer Needs The Raw Drive As Target";
    if (args.ataTransfer == 1 && bytesPerSector != kSectorBytes)
        return "Parameter Error - ATA Transfer Needs 512-Byte Sectors";
    if (fields != SectorFields::None && bytesPerSector < kSmallestStampedSector)
        return fields == SectorFields::Checked
                   ? "Parameter Error - Sectors Too Small For The Sector Checks"
                   : "Parameter Error - Sectors Too Small For The Sector Stamps";
    // With a data amount the loops repeat until it is reached; a count below 1 would run no pass,
    // move no data and so never end.
    if (args.loopCount < 1 && args.targetMB != 0)
        return "Parameter Error - Loop Count Below 1 With A Data Amount";
    return OutOfRange();
}

const char* TestRun::OutOfRange() const {
    struct Bounded {
        std::int64_t value;
        std::int64_t largest;
        const char* line;
    };
    constexpr std::int64_t kLargestInt = std::numeric_limits<int>::max();
    constexpr auto kLongest = static_cast<std::int64_t>(kLongestTransferBytes);
    const std::int64_t sectorBytes = bytesPerSector;
    // For the plain int parameters the upper bound is the type's own, so only negative values are
    // refused. The two transfer sizes are bounded so that their length in bytes stays within
    // kLongestTransferBytes. The zero sector size is tested because the table is built before any
    // entry is checked.
    const Bounded bounded[] = {
        {args.transferKB, kLongest / 1024, "Parameter Error - Transfer Length Out Of Range"},
        {args.sectorsPerCommand, sectorBytes == 0 ? kLargestInt : kLongest / sectorBytes,
         "Parameter Error - Transfer Length Out Of Range"},
        {args.loopCount, kLargestInt, "Parameter Error - Loop Count Out Of Range"},
        {args.commandCount, kLargestInt, "Parameter Error - Command Count Out Of Range"},
        {args.testSeconds, kLargestInt, "Parameter Error - Test Time Out Of Range"},
        {args.commandTimeout, kLongestCommandTimeout,
         "Parameter Error - Command Timeout Out Of Range"},
        {args.targetMB, kLargestInt, "Parameter Error - Data Amount Out Of Range"},
        {args.readLimitMB, kLargestInt, "Parameter Error - Read Limit Out Of Range"},
        {args.writeLimitMB, kLargestInt, "Parameter Error - Write Limit Out Of Range"},
        {args.startLba, std::numeric_limits<std::int64_t>::max(),
         "Parameter Error - Lba Out Of Range"},
        {args.endLba, std::numeric_limits<std::int64_t>::max(),
         "Parameter Error - Lba Out Of Range"},
        {args.accessTimeHigh, kLargestInt, "Parameter Error - Access Time Limit Out Of Range"},
        {args.accessTimeLow, kLargestInt, "Parameter Error - Access Time Limit Out Of Range"},
    };
    for (const Bounded& parameter : bounded)
        if (parameter.value < 0 || parameter.value > parameter.largest) return parameter.line;
    // NaN compares false with 0, so the sign test alone would let it through.
    if (!std::isfinite(args.commandDelay) || args.commandDelay < 0)
        return "Parameter Error - Command Delay Out Of Range";
    return nullptr;
}

// A sector count takes precedence over the KB figure: 8 sectors of 512 bytes give 4096, and with
// no sector count 64 KB give 65536. With both at 0 the length is 0, which the caller has to
// refuse.
std::uint32_t TestRun::FixedLength() const {
    return args.sectorsPerCommand > 0
               ? static_cast<std::uint32_t>(args.sectorsPerCommand) * bytesPerSector
               : static_cast<std::uint32_t>(args.transferKB) * 1024u;
}

// Must come before TestRange, because it may change targetBytes, from which the last LBA follows.
// In 512-byte sectors the replacement raises 250067790 to 250069680. The 48-bit choice is made
// from the size as it was passed in.
void TestRun::SetUpCommandSize() {
    use48Bit = targetBytes > kLba48Threshold;
    if (targetBytes == kOld128GBytes) targetBytes = kIdema128GBytes;
}

// Puts the two LBAs in order and cuts the end to the target; both at 0 select all of it. On a
// target of 1000 sectors, 900 to 2000 becomes 900 to 999, and 1000 to 2000 gives no range.
std::optional<LbaRange> TestRun::TestRange() const {
    LbaRange range{static_cast<std::uint64_t>(args.startLba),
                   static_cast<std::uint64_t>(args.endLba)};
    if (range.startLba > range.endLba) std::swap(range.startLba, range.endLba);
    const std::uint64_t sectors = bytesPerSector == 0 ? 0 : targetBytes / bytesPerSector;
    // Testing for no sectors first keeps sectors - 1 from wrapping round to a huge last LBA.
    if (sectors == 0 || range.startLba > sectors - 1) return std::nullopt;
    const std::uint64_t lastLba = sectors - 1;
    if (range.endLba == 0 || range.endLba > lastLba) range.endLba = lastLba;
    return range;
}

// Widened to 64 bits before the multiplication, since 4096 MiB already exceeds 32 bits. Without a
// data amount bytesTarget is left untouched, and the other methods test targetMB before using it.
void TestRun::SetUpAmount() {
    if (args.targetMB != 0)
        bytesTarget = static_cast<std::uint64_t>(static_cast<std::uint32_t>(args.targetMB)) * kMiB;
    if (args.rateHigh != 0 || args.rateLow != 0 || args.maxRateHigh != 0 || args.maxRateLow != 0 ||
        args.minRateHigh != 0 || args.minRateLow != 0)
        readStats.commandTimer.Reset();
}

// The data amount decides before the time, and the time before the count: 30 of 120 seconds give
// 25. The amount can pass 100 when the last command overshoots the target.
double TestRun::ProgressPercent(std::uint64_t index, std::uint64_t count) {
    if (args.targetMB != 0)
        return static_cast<double>(bytesDone) / static_cast<double>(bytesTarget) * 100;
    if (args.testSeconds != 0) {
        // The elapsed time that TimeIsUp compares is refreshed here, so a loop has to ask for the
        // percent first or it would test an old figure.
        elapsedSeconds = static_cast<double>(runTimer.ElapsedSeconds());
        return elapsedSeconds / static_cast<std::uint32_t>(args.testSeconds) * 100;
    }
    return static_cast<double>(index) / static_cast<double>(count) * 100;
}

// A data amount switches the time limit off. Just reaching the limit is not enough: with 60
// seconds the run goes on at 60 and ends above it.
bool TestRun::TimeIsUp() const {
    return args.targetMB == 0 && args.testSeconds != 0 &&
           static_cast<std::uint32_t>(args.testSeconds) < elapsedSeconds;
}

// Uses the request up: the flag is cleared and a second call returns false, so the caller must
// leave its loops on the first true. The result comes from whoever asked for the stop.
bool TestRun::StopRequested() {
    if (device.stopFlag.load() != 1) return false;
    device.stopFlag = 0;
    runTimer.Stop();
    runResult = static_cast<std::uint8_t>(device.stopResult.load());
    return true;
}

// Ends the run with a given result; a stop request arriving at the same time is dropped, so it
// cannot replace that result.
void TestRun::EndRun(std::uint8_t result) {
    device.stopFlag = 0;
    runTimer.Stop();
    runResult = result;
}

void TestRun::AppendLine(std::string text, int colour) {
    AppendReply(log, std::move(text), colour);
}

void TestRun::AppendCommandFailure(const MediaCommand& command, const std::string& head,
                                   const std::string& tail) {
    AppendLine(head + " - Lba : 0x" + command.lbaText + tail, kColourError);
}

// Succeeds only if the target then stands at the command's offset; a move that reports success but
// lands elsewhere counts as a failure. Each failure sets runResult and fills errorText, even when
// no line is logged.
bool TestRun::PositionTarget(const MediaCommand& command, std::string& errorText,
                             bool lineOnException, bool lengthLine) {
    bool moved = false;
    bool raised = false;
    std::int64_t position = -1;
    try {
        moved = platform::SetFilePointerEx(targetHandle, command.offset, &position,
                                           platform::FILE_BEGIN);
    } catch (...) {
        raised = true;
    }
    if (moved && position == command.offset) return true;
    runResult = kDriveSeekFailed;
    // Fetched before the lines are built, as later calls may change the last error.
    errorText = DiskDevice::GetLastErrorText();
    // A wrong landing place gets both offsets when lengthLine asks for them and otherwise the
    // plain seek line; an exception is logged only with lineOnException.
    if (moved && lengthLine) {
        AppendCommandFailure(command, "Seek Length Error ",
                             Formatted(" (Len : 0x%06llX Actual : 0x%06llX) , ",
                                       static_cast<unsigned long long>(command.offset),
                                       static_cast<unsigned long long>(position)) +
                                 errorText);
    } else if (!raised || lineOnException) {
        AppendCommandFailure(command, "Seek Error", " , " + errorText);
    }
    return false;
}

// Expects this run's bytes alone, as the earlier ones are added here. Passing 0 asks whether
// earlier runs already used the limit up.
bool TestRun::ReadLimitReached(std::uint64_t runBytes) const {
    return AmountLimitReached(args.readLimitMB, earlierReadBytes_ + runBytes);
}

bool TestRun::WriteLimitReached(std::uint64_t runBytes) const {
    return AmountLimitReached(args.writeLimitMB, earlierWriteBytes_ + runBytes);
}

bool TestRun::PowerEventPresent() const {
    // Owns nothing until a lock is given, so both cases share one path and the lock is held until
    // the return. Missing pointers count as 0, which matches neither status.
    std::unique_lock<CriticalSection> guard;
    if (args.powerLock != nullptr) guard = std::unique_lock<CriticalSection>(*args.powerLock);
    const int status = args.powerStatus != nullptr ? *args.powerStatus : 0;
    const int count = args.powerCount != nullptr ? *args.powerCount : 0;
    return status == kPowerEventStatus || (status == kCountedPowerEventStatus && count > 0);
}

// True means that the run may go ahead, which includes logging switched off and a path that is
// empty or all blanks. Blanks around the path are cut before it is used.
bool TestRun::OpenSaveLog() {
    if (args.saveLog != 1) return true;
    std::size_t first = args.logPath.find_first_not_of(' ');
    if (first == std::string::npos) return true;
    const std::size_t last = args.logPath.find_last_not_of(' ');
    const std::string path = args.logPath.substr(first, last - first + 1);
    // A colon as second character marks a drive letter, whose path is resolved to a host path;
    // other paths are used as they are. An empty answer is a failure.
    const bool onVolume = path.size() >= 2 && path[1] == ':';
    const std::string hostPath = onVolume ? platform::ResolveRootPath(path) : path;
    if (hostPath.empty()) return false;
    // Only a log this program made is emptied and written again; never through a link.
    platform::HostFileOptions options;
    options.ownFile = true;
    std::uint32_t error = platform::ERROR_SUCCESS;
    if (saveLogStream.open(hostPath, platform::CREATE_ALWAYS, options, error)) return true;
    // Only these two errors get a line of their own here; after any other one the caller learns of
    // the failure from the return value alone.
    if (error == platform::ERROR_ACCESS_DENIED || error == platform::ERROR_FILE_EXISTS)
        AppendLine("SaveLog File : " + path +
                       " - not a log file of this program, left as it is : move it elsewhere, "
                       "then start the test again",
                   kColourError);
    return false;
}

void TestRun::CloseSaveLog() {
    if (!saveLogStream.is_open()) return;
    saveLogStream.flush();
    saveLogStream.close();
}

// An earlier failure stands, unless a power event explains it and turns it into a pass; either way
// the power-off step and the limits are skipped.
void TestRun::DecideResult(const TransferStatistics& stats, bool commandRateLimits) {
    if (runResult != kExecutionPass) {
        if (args.powerEvent == 1 && PowerEventPresent()) runResult = kExecutionPass;
        return;
    }
    // Comes before the limits, so the drive is powered off even when a limit then fails the run.
    // The local lock only serves the call when the caller gave none.
    if (args.powerOffStep == 1) {
        CriticalSection ownLock;
        device.PowerOff(args.saveLock != nullptr ? *args.saveLock : ownLock, powerOffLog,
                        static_cast<std::uint32_t>(args.powerOffArg), args.powerOffPort);
    }
    constexpr std::uint8_t kRateLow = 49, kRateHigh = 50, kAccessLow = 51, kAccessHigh = 52;
    struct Limit {
        bool broken;
        std::uint8_t result;
    };
    // The order ranks the results: with a rate and an access time both out of bounds, the rate is
    // reported. Times are kept in seconds and limited in milliseconds, so 0.75 becomes 750 and
    // breaks an upper limit of 500.
    const Limit limits[] = {
        {Above(stats.rateKBs, args.rateHigh), kRateHigh},
        {Below(stats.rateKBs, args.rateLow), kRateLow},
        {commandRateLimits && Above(stats.maxRateKBs, args.maxRateHigh), kRateHigh},
        {commandRateLimits && Below(stats.maxRateKBs, args.maxRateLow), kRateLow},
        {commandRateLimits && Above(stats.minRateKBs, args.minRateHigh), kRateHigh},
        {commandRateLimits && Below(stats.minRateKBs, args.minRateLow), kRateLow},
        {Above(stats.maxSeconds * 1000.0, args.accessTimeHigh), kAccessHigh},
        {Below(stats.minSeconds * 1000.0, args.accessTimeLow), kAccessLow},
    };
    for (const Limit& limit : limits) {
        if (!limit.broken) continue;
        runResult = limit.result;
        return;
    }
}

// Belongs after DecideResult, which fills powerOffLog and still needs the power count that is set
// back to 0 here.
void TestRun::AppendPowerLines() {
    if (args.powerOffStep == 1)
        for (const _MESSAGE_REPLY& line : powerOffLog) log.push_back(line);
    if (args.powerEvent != 1 || args.powerStatus == nullptr) return;
    std::unique_lock<CriticalSection> guard;
    if (args.powerLock != nullptr) guard = std::unique_lock<CriticalSection>(*args.powerLock);
    const int status = *args.powerStatus;
    const bool counted =
        status == kCountedPowerEventStatus && args.powerCount != nullptr && *args.powerCount > 0;
    if (status != kPowerEventStatus && !counted) return;
    // Done even without a power log, so that a counted event is not seen again by the next run.
    if (counted) *args.powerCount = 0;
    if (args.powerLog == nullptr) return;
    for (const _MESSAGE_REPLY& line : *args.powerLog) log.push_back(line);
    // Emptied under the same lock as the copy, so no line is lost between the two or reported
    // twice.
    args.powerLog->clear();
}

// Unlike RunTestFrame, it lets the test choose, through finalBlockWithoutSaveLog, whether an
// unopenable SaveLog file still gets the summary and totals.
std::uint8_t TestRun::RunSections(const std::string& testName, const Sections& sections) {
    bool saveLogOpen = false;
    if (RunGuarded(device, log, {testName + "(SaveLog-Open)"},
                   [&] { saveLogOpen = OpenSaveLog(); }) &&
        saveLogOpen) {
        if (!RunGuarded(device, log, {testName}, sections.body)) runResult = kExceptionOccur;
        if (immediateResult) return *immediateResult;
    } else {
        // No command has run: the summary shows the figures as they start.
        constexpr std::uint8_t kUnableToSaveFile = 89;
        runResult = kUnableToSaveFile;
        if (!sections.finalBlockWithoutSaveLog) return runResult;
    }
    RunGuarded(device, log, {testName + "(" + sections.summaryName + ")", false}, sections.summary);
    RunGuarded(device, log, {testName + "(RdtData)", false}, sections.totals);
    return runResult;
}

// The counters start from the run's figures and are copied back with or without a failure, so
// errors passed over still count. Without againstStamp the check gets no expected stamp.
std::optional<SectorCheckFailure> TestRun::CheckReadSectors(const MediaCommand& command,
                                                            bool againstStamp) {
    CheckCounters counters{checksumErrors, lbaErrors, timeErrors};
    const CheckFlags flags{args.checksum == 1, args.checkLba == 1, args.checkTime == 1,
                           args.continueOnError != 0};
    auto failure =
        CheckSectors(device, device.dataInBuffer, command.length, bytesPerSector, command.firstLba,
                     flags, againstStamp ? &command.stamp : nullptr, counters);
    checksumErrors = counters.checksumErrors;
    lbaErrors = counters.lbaErrors;
    timeErrors = counters.timeErrors;
    return failure;
}

// The dump takes the read buffer as it stands, so this must be called before another command fills
// it.
void TestRun::EndOnFailedCheck(const SectorCheckFailure& failure, const MediaCommand& command,
                               bool dumpReadBuffer) {
    EndRun(CheckFailureResult(failure.check));
    AppendLine(CheckFailureLine(failure, command.firstLba, command.stamp), kColourError);
    if (dumpReadBuffer) DumpTestBuffer(*this, command.length, DumpedBuffer::DataIn);
}

void TestRun::LogReplayedCommand(const std::string& testName, const MediaCommand& command,
                                 std::uint32_t transferred) {
    // Set before the SaveLog test, so the length text is updated even when nothing is logged.
    device.lengthText = command.SectorsText(bytesPerSector);
    if (args.saveLog != 1) return;
    RunGuarded(device, log, {testName + "(SaveLog)"}, [&] {
        // Puts the command's figures into the drive object, where SaveLogLine picks them up; the
        // other way round the line would show the previous command.
        SetTransferFields(device, device.dataInBuffer, command.length, transferred, bytesPerSector);
        const std::string line = SaveLogLine(device, command.lbaText, command.stamp);
        if (saveLogStream.is_open()) saveLogStream << line << std::endl;
    });
}

// Full progress is shown only for a normal end. If the buffer cannot be brought to the last
// command's length it returns false with endDate unset, and the caller has to end the run.
bool TestRun::CloseLoops(bool normal) {
    if (normal) PublishFullProgress();
    if (!device.ResizeReadBuffer(lastCommandLength, false)) return false;
    endDate = DateText();
    return true;
}
