// The run object of a media test: one call's state under the names the tests share (the result,
// the timers, the byte counts, the error counters, the dates, the statistics, the SaveLog file),
// and the small steps every test takes on it (progress, stop test, ending the run, the power
// status, the limits at the end). Each test keeps its own loops and its own summary texts.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/hi_timer.h"
#include "disklib/drive/message_reply.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_arguments.h"
#include "disklib/media_tests/transfer_statistics.h"
#include "platform/host_file.h"

// printf into a std::string, for the tests' fixed-format lines.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%X" of the low 32 bits of an LBA, as every line of the tests shows it.
std::string LbaText(std::int64_t lba);

// The local date and time as "yyyy-mm-dd hh:nn:ss".
std::string DateText();

// A 64-bit counter as "%d" prints it: its low 32 bits taken as a signed number.
int CounterValue(std::uint64_t counter);

// The route of the test's drive from its arguments: the front end identifies the drive on it,
// the retry policy asks it for its sense value. Buffered and direct-port flags are 0.
DriveRoute RouteOf(const MediaTestArgs& args);

// A failed transfer's result: the pass-through command's own under ATA transfer, else the row of
// the file command that failed.
inline std::uint8_t FailedTransferResult(const MediaTestArgs& args, std::uint8_t ataResult,
                                         ResultIndex fileCommandFailed) {
    return args.ataTransfer == 1 ? ataResult : static_cast<std::uint8_t>(fileCommandFailed);
}

// A test range of LBAs, first and last included.
struct LbaRange {
    std::uint64_t startLba = 0;
    std::uint64_t endLba = 0;
};

// The longest transfer a test sends: 65,536 sectors of 512 bytes, the most one READ or WRITE
// DMA EXT carries.
inline constexpr std::uint64_t kLongestTransferBytes = 33554432;
// A target of more bytes is addressed with the 48-bit commands.
inline constexpr std::uint64_t kLba48Threshold = 128000000000ull;
// The random tests' lengths, in 512-byte units: 10,240 unless the arguments say, and never beyond
// the longest transfer.
inline constexpr std::uint32_t kDefaultRandomSectors = 10240;
inline constexpr std::uint32_t kRandomLengthUnit = 512;
inline constexpr int kLargestRandomSectors =
    static_cast<int>(kLongestTransferBytes / kRandomLengthUnit);
// The longest a command may be given to answer: one day.
inline constexpr int kLongestCommandTimeout = 86400;

// What a test's sectors carry, for the refusal of sectors too small to hold it.
enum class SectorFields { None, Checked, Stamped };

class TestRun {
  public:
    // Clears the stop request and binds the progress targets to the caller's variables before
    // anything can publish, and the run's record of the refused dump folders it has told; the
    // bindings are undone when the run object goes.
    TestRun(DiskDevice& device, const MediaTestArgs& args, HANDLE targetHandle, HANDLE deviceHandle,
            std::int64_t diskBytes, std::uint32_t bytesPerSector);
    ~TestRun();
    TestRun(const TestRun&) = delete;
    TestRun& operator=(const TestRun&) = delete;

    DiskDevice& device;
    const MediaTestArgs& args;
    ReplyLog& log;
    HANDLE targetHandle;
    HANDLE deviceHandle;

    // ---- Run state
    std::uint8_t runResult = 1;
    HiTimer runTimer;
    HiTimer waitTimer;  // command delays and the ten-second retry pauses
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTarget = 0;
    double elapsedSeconds = 0;
    bool use48Bit = false;
    std::uint32_t bytesPerSector;
    std::uint64_t targetBytes;
    int commandTimeout;  // 60 when the argument is 0
    std::uint64_t checksumErrors = 0;
    std::uint64_t lbaErrors = 0;
    std::uint64_t timeErrors = 0;
    std::uint64_t compareFailures = 0;  // write tests: read-backs that differed
    int retryCount = 0;
    int senseRetryCount = 0;
    std::optional<int> senseStatus;  // none until the run's first sense query
    std::uint16_t senseKey = 0;
    ReplyLog senseLog;  // kept for the whole run
    std::string lastReadError;
    std::string lastWriteError;
    std::int32_t readBufferSize = 0;
    std::uint32_t lastCommandLength = 0;
    std::string startDate;
    std::string endDate;
    ReplyLog powerOffLog;
    TransferStatistics readStats;
    TransferStatistics writeStats;
    platform::HostFileStream saveLogStream;

    // ---- Progress: the drive object's value and text, then its updater (through the
    //      synchronise call when one is bound). The window reads them; no step of a test does.
    void PublishLba(const MediaCommand& command);
    void PublishPercent(double percent);
    void PublishLoop(int loop);
    // The end of a run that ended normally: "100.0" percent, no stop request, run timer
    // stopped.
    void PublishFullProgress();

    // The refusals every test makes before anything else: a parameter set that would divide by
    // zero, never end, send file offsets to the drive as LBAs or write sector fields past a
    // sector, and every parameter outside its range (OutOfRange). The red line's text, or null.
    const char* CommonRefusal(SectorFields fields) const;
    // A negative or overflowing count, time, amount, LBA or transfer length: a transfer
    // longer than kLongestTransferBytes, a command timeout longer than kLongestCommandTimeout,
    // a command delay that is negative or no finite number. A rate limit takes any value: a
    // negative one acts as a very large one. The red line's text, or null.
    const char* OutOfRange() const;

    // The fixed transfer length: `sectorsPerCommand` sectors, else `transferKB` KiB.
    std::uint32_t FixedLength() const;
    // 48-bit commands for a target above 128,000,000,000 bytes; a target of the old 128 GB size
    // is taken as the IDEMA capacity of that class.
    void SetUpCommandSize();
    // The arguments' range in order, its end moved to the target's last LBA when 0 or beyond it;
    // none when its start lies beyond the target.
    std::optional<LbaRange> TestRange() const;

    // Before the first command: the data amount in bytes, and a command timer from zero when
    // any rate limit is set.
    void SetUpAmount();

    // The percent done after a command, by the first rule that applies: the data amount, the
    // time limit (measuring the run timer into elapsedSeconds), or `index` of `count` commands.
    double ProgressPercent(std::uint64_t index, std::uint64_t count);
    // In time mode (a time limit and no data amount): the time has passed.
    bool TimeIsUp() const;

    // The stop test of the loops: a pending stop request is taken, the run timer stopped and
    // the stop result becomes the run's. True when the run is to end.
    bool StopRequested();
    // Ends the run with `result`: the stop request cleared, the run timer stopped.
    void EndRun(std::uint8_t result);

    void AppendLine(std::string text, int colour);
    // The red line of a failed transfer: `head`, the command's first LBA, `tail`.
    void AppendCommandFailure(const MediaCommand& command, const std::string& head,
                              const std::string& tail = {});
    // Moves the target's file position to the command's offset. A failed call, another
    // position or an exception: result 17, the system's text in `errorText` and the "Seek
    // Error" line (after an exception only with `lineOnException`; another position gives the
    // "Seek Length Error" line with both positions instead when `lengthLine`).
    bool PositionTarget(const MediaCommand& command, std::string& errorText,
                        bool lineOnException = true, bool lengthLine = false);

    // The read amount of earlier runs (as it stood when this run began) and `runBytes` of this
    // one have reached `readLimitMB`.
    bool ReadLimitReached(std::uint64_t runBytes) const;
    // The same for the write amount of earlier runs and `writeLimitMB`.
    bool WriteLimitReached(std::uint64_t runBytes) const;

    // A power event lets a failed run pass: powerStatus 22, or 11 with powerCount above 0,
    // read under powerLock.
    bool PowerEventPresent() const;

    // The SaveLog file, when `saveLog` asks for one at a non-blank `logPath`: created or
    // truncated. False when it was asked for and could not be opened.
    bool OpenSaveLog();
    // Flushes and closes the file when it is open.
    void CloseSaveLog();

    // The result of a run after its figures: a failed run may pass on a power event; a passed
    // one gets its power-off step and then the limits, the first broken one deciding.
    // `commandRateLimits` adds the limits of the single-command rates (every test but the
    // random read).
    void DecideResult(const TransferStatistics& stats, bool commandRateLimits);

    // After the summary's own lines: the power-off step's lines, and the power log when the
    // power status lets the run pass.
    void AppendPowerLines();

    // ---- The frame of every test: the SaveLog opened, the body under the test's own guard
    //      (119 for an exception), then the final block (summary, totals). The body may set
    //      `immediateResult` for a return that skips the final block. An unopenable SaveLog
    //      gives 89, with the final block unless `finalBlockWithoutSaveLog` is false.
    struct Sections {
        std::function<void()> body;
        std::function<void()> summary;
        std::function<void()> totals;
        const char* summaryName = "Summary";  // the summary's section: "<test name>(<this>)"
        bool finalBlockWithoutSaveLog = true;
    };
    std::uint8_t RunSections(const std::string& testName, const Sections& sections);
    std::optional<std::uint8_t> immediateResult;

    // ---- Shared steps of the read commands
    // The sector checks of a passed read (the command's bytes in the drive object's read
    // buffer), counted into the run's counters; the time stamp only against a replayed step's
    // stamp (`againstStamp`). The first failure when the run does not go on after errors.
    std::optional<SectorCheckFailure> CheckReadSectors(const MediaCommand& command,
                                                       bool againstStamp);
    // Ends the run on a failed check: its result, its red line (with the stamp of a replayed
    // step) and, when asked, a dump of the read buffer.
    void EndOnFailedCheck(const SectorCheckFailure& failure, const MediaCommand& command,
                          bool dumpReadBuffer);
    // After a replayed read: the command's length in sectors (lengthText), and its
    // SaveLog line when the file is asked for (section "<testName>(SaveLog)").
    void LogReplayedCommand(const std::string& testName, const MediaCommand& command,
                            std::uint32_t transferred);
    // Leaving the loops: "100.0" percent after a normal end, the read buffer set back to the
    // last command's length, the end date. False when the buffer could not be set back.
    bool CloseLoops(bool normal);

  private:
    ReplyLog ownLog_;  // when the caller gave none
    std::set<std::string> toldDumpFolders_;
    std::uint64_t earlierReadBytes_ = 0;
    std::uint64_t earlierWriteBytes_ = 0;
};
