/*
 * Carries out one write command, times it and hands back a WriteOutcome for the caller to judge.
 * The outcome starts as failed with nothing written, and the path chosen by ataTransfer changes it
 * only as far as it gets, so an early return already counts as a failure. EndsForLackOfSpace is
 * meant for that same outcome afterwards; its volumeFull flag is set on the file path alone.
 */
#include "disklib/media_tests/write_transfer.h"

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/test_run.h"

namespace {

// The requested sectors of the command, as the SaveLog line shows them.
void SetRequestedSectors(TestRun& run, const MediaCommand& command) {
    DiskDevice& device = run.device;
    device.lengthText = command.SectorsText(run.bytesPerSector);
}

// A failure puts the drive's code into the run's result at once, replacing what stood there,
// whereas a plain WriteFile failure leaves the result alone. `written` stays 0 here even when the
// write passes, so it cannot serve as a sign of success.
void AtaWrite(TestRun& run, const MediaCommand& command, WriteOutcome& outcome) {
    DiskDevice& device = run.device;
    const MediaTestArgs& args = run.args;
    const std::uint8_t result = device.WriteFileATA(
        run.deviceHandle, run.log, args.randomSector, args.scsiAddress, args.scsiFlag,
        args.fuaWrite, args.postChunkStep, run.commandTimeout, run.use48Bit,
        args.bufferedPassThrough, command.length, command.offset, device.writeBuffer, args.isMaster,
        args.controlPort, args.commandPort, args.taskFileOut, args.previousTaskFileOut);
    if (result == kExecutionPass) {
        outcome.ok = true;
        return;
    }
    run.runResult = result;
    outcome.ataResult = result;
    run.AppendCommandFailure(command, "WriteFileATA Error");
}

void FileWrite(TestRun& run, const MediaCommand& command, const WriteTransferOptions& options,
               WriteOutcome& outcome) {
    DiskDevice& device = run.device;
    // WriteFile is given no offset and writes at the file position, so a failed seek must stop
    // here or the data would land elsewhere.
    if (!run.PositionTarget(command, run.lastWriteError, options.seekExceptionLine)) return;
    try {
        std::uint32_t done = 0;
        bool ok = platform::WriteFile(run.targetHandle, device.writeBuffer, command.length, &done);
        outcome.written = done;
        if (!ok) {
            // The error code is read before the text is fetched and the log lines are made,
            // because later calls could replace it.
            outcome.volumeFull = platform::GetLastError() == platform::ERROR_DISK_FULL;
            run.lastWriteError = DiskDevice::GetLastErrorText();
            run.AppendCommandFailure(command, "WriteFile Error", " , " + run.lastWriteError);
            SetRequestedSectors(run, command);
        }
        // Checked after a failed call too, so one write can leave two lines. A call that reports
        // success but moved 4096 of 65536 bytes fails here, with `written` at 4096.
        if (done != command.length) {
            ok = false;
            run.AppendCommandFailure(command, "WriteFile Data Length Error",
                                     DataLengthFigures(options.lengthLabels, command.length, done));
        }
        outcome.ok = ok;
    } catch (...) {
        // A write that raised never passes.
        outcome.ok = false;
        run.runResult = kWriteFileCommandFailed;
        run.lastWriteError = DiskDevice::GetLastErrorText();
        run.AppendCommandFailure(command, "WriteFile Exception Error", " , " + run.lastWriteError);
        if (options.exceptionSetsLength) SetRequestedSectors(run, command);
    }
}

}  // namespace

WriteOutcome WriteTransfer(TestRun& run, const MediaCommand& command, HiTimer& timer,
                           const WriteTransferOptions& options) {
    WriteOutcome outcome;
    // The time covers the whole path, including the log lines a failure adds.
    timer.Start();
    if (run.args.ataTransfer == 1) {
        AtaWrite(run, command, outcome);
    } else {
        FileWrite(run, command, options, outcome);
    }
    outcome.seconds = static_cast<double>(timer.ElapsedSeconds());
    timer.Stop();
    return outcome;
}

bool EndsForLackOfSpace(TestRun& run, const WriteOutcome& write) {
    // A short write that WriteFile reported as successful does not count as a full volume,
    // whatever its cause.
    if (!write.volumeFull) return false;
    run.AppendLine("Disk size is not enough !", kColourError);
    run.EndRun(kDiskSizeIsNotEnough);
    return true;
}
