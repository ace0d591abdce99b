#include "disklib/media_tests/write_transfer.h"

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr std::uint8_t kWriteFileCommandFailed = 13;

// The requested sectors of the command, which the retry line shows.
void SetRequestedSectors(TestRun& run) {
    DiskDevice& device = run.device;
    device.lengthValue = device.writeLength / run.bytesPerSector;
    device.lengthText = Formatted("%llX", static_cast<unsigned long long>(device.lengthValue));
}

void AtaWrite(TestRun& run, WriteOutcome& outcome) {
    DiskDevice& device = run.device;
    const MediaTestArgs& args = run.args;
    const std::uint8_t result =
        device.WriteFileATA(run.deviceHandle, run.log, args.randomSector, args.scsiAddress,
                            args.scsiFlag, args.fuaWrite, args.postChunkStep, run.commandTimeout,
                            run.use48Bit, args.bufferedPassThrough, device.writeLength,
                            run.commandOffset, device.writeBuffer, args.isMaster, args.controlPort,
                            args.commandPort, args.taskFileOut, args.previousTaskFileOut);
    if (result == kExecutionPass) {
        outcome.ok = true;
        return;
    }
    run.runResult = result;
    outcome.ataResult = result;
    run.AppendCommandFailure("WriteFileATA Error");
}

void FileWrite(TestRun& run, const WriteTransferOptions& options, WriteOutcome& outcome) {
    DiskDevice& device = run.device;
    if (!run.PositionTarget(run.lastWriteError, options.seekExceptionLine)) return;
    try {
        std::uint32_t done = 0;
        bool ok =
            platform::WriteFile(run.targetHandle, device.writeBuffer, device.writeLength, &done);
        outcome.written = done;
        if (!ok) {
            run.lastWriteError = DiskDevice::GetLastErrorText();
            run.AppendCommandFailure("WriteFile Error", " , " + run.lastWriteError);
            SetRequestedSectors(run);
        }
        if (done != device.writeLength) {
            ok = false;
            run.AppendCommandFailure(
                "WriteFile Data Length Error",
                DataLengthFigures(options.lengthLabels, device.writeLength, done));
        }
        outcome.ok = ok;
    } catch (...) {
        // A write that raised never passes.
        outcome.ok = false;
        run.runResult = kWriteFileCommandFailed;
        run.lastWriteError = DiskDevice::GetLastErrorText();
        run.AppendCommandFailure("WriteFile Exception Error", " , " + run.lastWriteError);
        if (options.exceptionSetsLength) SetRequestedSectors(run);
    }
}

}  // namespace

WriteOutcome WriteTransfer(TestRun& run, HiTimer& timer, const WriteTransferOptions& options) {
    WriteOutcome outcome;
    timer.Start();
    if (run.args.ataTransfer == 1) {
        AtaWrite(run, outcome);
    } else {
        FileWrite(run, options, outcome);
    }
    outcome.seconds = static_cast<double>(timer.ElapsedSeconds());
    timer.Stop();
    return outcome;
}
