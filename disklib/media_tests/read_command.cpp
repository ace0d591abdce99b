/*
 * Performs one timed read whose length comes from the drive object's readLength and whose place
 * comes from the run's commandOffset, so both must be set before ReadOneCommand is called. An
 * ataTransfer of 1 takes the pass-through path; any other value seeks first and reads the file
 * only when the seek landed exactly. The outcome starts as a failure and turns ok only after a
 * pass-through result of kExecutionPass or a file read of full length. Failures also leave their
 * traces in the run's result, last error and log, and nothing is retried here.
 */
#include "disklib/media_tests/read_command.h"

#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr std::uint8_t kReadFileCommandFailed = 12;
constexpr std::uint8_t kDriveSeekFailed = 17;

// The address shown is the drive object's lbaText, so that text must already belong to the command
// being read.
void AppendFailure(TestRun& run, const std::string& head, const std::string& tail = {}) {
    run.AppendLine(head + " - Lba : 0x" + run.device.lbaText + tail, kColourError);
}

void PassThroughRead(TestRun& run, const ReadFailureTexts& texts, ReadOutcome& outcome) {
    DiskDevice& device = run.device;
    const MediaTestArgs& args = run.args;
    auto read = [&] {
        return device.ReadFileATA(run.deviceHandle, run.log, args.scsiAddress, args.scsiFlag,
                                  args.postChunkStep, run.commandTimeout, run.use48Bit,
                                  args.bufferedPassThrough, device.readLength, run.commandOffset,
                                  device.dataInBuffer, args.isMaster, args.controlPort,
                                  args.commandPort, args.taskFileOut, args.previousTaskFileOut);
    };
    std::uint8_t result = kExecutionFail;
    if (texts.catchAtaException) {
        try {
            result = read();
        } catch (...) {
            run.runResult = kReadFileCommandFailed;
            AppendFailure(run, "ReadFileATA Exception Error");
            return;
        }
    } else {
        // Left to the test's own guard.
        result = read();
    }
    if (result == kExecutionPass) {
        outcome.ok = true;
        outcome.transferred = device.readLength;
    } else {
        // The pass-through read's own code becomes the run's result; lastReadError is not touched
        // on this path.
        run.runResult = result;
        AppendFailure(run, "ReadFileATA Error");
    }
}

// False when the seek failed, with its result, error text and line.
bool Seek(TestRun& run, const ReadFailureTexts& texts) {
    std::int64_t position = -1;
    bool moved = false;
    bool raised = false;
    try {
        moved = platform::SetFilePointerEx(run.targetHandle, run.commandOffset, &position,
                                           platform::FILE_BEGIN);
    } catch (...) {
        raised = true;
    }
    // A seek that reports success must also land on the offset: asking for 0x100000 and arriving
    // at 0x0FFE00 is a failure.
    if (!raised && moved && position == run.commandOffset) return true;
    run.runResult = kDriveSeekFailed;
    // Fetched before the line is logged, because later system calls may replace the last error. It
    // is also set when an exception is then left without a line.
    run.lastReadError = DiskDevice::GetLastErrorText();
    if (raised && !texts.seekExceptionLine) return false;
    // Without seekLengthLine a wrong landing place is reported by the plain "Seek Error" line
    // below.
    if (!raised && moved && texts.seekLengthLine) {
        AppendFailure(run, "Seek Length Error ",
                      Formatted(" (Len : 0x%06llX Actual : 0x%06llX)",
                                static_cast<unsigned long long>(run.commandOffset),
                                static_cast<unsigned long long>(position)) +
                          " , " + run.lastReadError);
    } else {
        AppendFailure(run, "Seek Error", " , " + run.lastReadError);
    }
    return false;
}

void FileRead(TestRun& run, const ReadFailureTexts& texts, ReadOutcome& outcome) {
    DiskDevice& device = run.device;
    try {
        std::uint32_t done = 0;
        // A read that returns false or comes up short leaves runResult alone; in this function
        // only the exception branch can set it.
        if (!platform::ReadFile(run.targetHandle, device.dataInBuffer, device.readLength, &done)) {
            run.lastReadError = DiskDevice::GetLastErrorText();
            AppendFailure(run, "ReadFile Error", texts.readErrorSeparator + run.lastReadError);
        } else if (done != device.readLength) {
            outcome.transferred = done;
            AppendFailure(run, "ReadFile Data Length Error",
                          Formatted(" (Len : 0x%06X Actual : 0x%06X)", unsigned{device.readLength},
                                    unsigned{done}));
        } else {
            outcome.transferred = done;
            outcome.ok = true;
        }
    } catch (...) {
        if (texts.exceptionFailsRun) run.runResult = kReadFileCommandFailed;
        if (texts.exceptionSeparator == nullptr) {
            AppendFailure(run, "ReadFile Exception Error");
        } else {
            run.lastReadError = DiskDevice::GetLastErrorText();
            AppendFailure(run, "ReadFile Exception Error",
                          texts.exceptionSeparator + run.lastReadError);
        }
    }
}

}  // namespace

ReadOutcome ReadOneCommand(TestRun& run, const ReadFailureTexts& texts) {
    ReadOutcome outcome;
    HiTimer& timer = run.readStats.commandTimer;
    timer.Start();
    if (run.args.ataTransfer == 1) {
        PassThroughRead(run, texts, outcome);
    } else if (Seek(run, texts)) {
        FileRead(run, texts, outcome);
    }
    // Taken while the timer still runs, so the time covers the seek, the read and the logging of a
    // failure.
    outcome.seconds = static_cast<double>(timer.ElapsedSeconds());
    timer.Stop();
    return outcome;
}
