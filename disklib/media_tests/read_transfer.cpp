#include "disklib/media_tests/read_transfer.h"

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr std::uint8_t kReadFileCommandFailed = 12;

void FillBeforeRead(TestRun& run, const MediaCommand& command, const ReadTransferOptions& options) {
    DiskDevice& device = run.device;
    std::uint8_t* data = device.dataInBuffer;
    if (data == nullptr) return;
    if (options.readBack) {
        const std::uint8_t* written = device.writeBuffer;
        for (std::uint32_t i = 0; i < command.length; ++i)
            data[i] = static_cast<std::uint8_t>(~written[i]);
        return;
    }
    if (run.args.checksum == 1 || run.args.checkLba == 1)
        FillFailingSectors(data, command.length, run.bytesPerSector, command.firstLba);
}

}  // namespace

ReadOutcome ReadTransfer(TestRun& run, const MediaCommand& command, HiTimer& timer,
                         const ReadTransferOptions& options) {
    DiskDevice& device = run.device;
    const MediaTestArgs& args = run.args;
    ReadOutcome outcome;
    FillBeforeRead(run, command, options);
    timer.Start();
    if (args.ataTransfer == 1) {
        auto read = [&] {
            return device.ReadFileATA(run.deviceHandle, run.log, args.scsiAddress, args.scsiFlag,
                                      args.postChunkStep, run.commandTimeout, run.use48Bit,
                                      args.bufferedPassThrough, command.length, command.offset,
                                      device.dataInBuffer, args.isMaster, args.controlPort,
                                      args.commandPort, args.taskFileOut, args.previousTaskFileOut);
        };
        std::uint8_t result = kExecutionFail;
        bool raised = false;
        if (options.guardAtaRead) {
            try {
                result = read();
            } catch (...) {
                raised = true;
            }
        } else {
            result = read();
        }
        if (raised) {
            run.runResult = kReadFileCommandFailed;
            run.AppendCommandFailure(command, "ReadFileATA Exception Error");
        } else if (result == kExecutionPass) {
            outcome.ok = true;
        } else {
            run.runResult = result;
            outcome.ataResult = result;
            run.AppendCommandFailure(command, "ReadFileATA Error");
        }
    } else if (run.PositionTarget(command, run.lastReadError, options.seekExceptionLine,
                                  options.seekLengthLine)) {
        try {
            std::uint32_t done = 0;
            if (!platform::ReadFile(run.targetHandle, device.dataInBuffer, command.length, &done)) {
                run.lastReadError = DiskDevice::GetLastErrorText();
                run.AppendCommandFailure(command, "ReadFile Error",
                                         options.readErrorSeparator + run.lastReadError);
            } else if (done != command.length) {
                outcome.transferred = done;
                run.AppendCommandFailure(
                    command, "ReadFile Data Length Error",
                    DataLengthFigures(options.lengthLabels, command.length, done));
            } else {
                outcome.transferred = done;
                outcome.ok = true;
            }
        } catch (...) {
            // A read that raised never passes.
            if (options.exceptionFailsRun) run.runResult = kReadFileCommandFailed;
            if (options.exceptionSeparator == nullptr) {
                run.AppendCommandFailure(command, "ReadFile Exception Error");
            } else {
                run.lastReadError = DiskDevice::GetLastErrorText();
                run.AppendCommandFailure(command, "ReadFile Exception Error",
                                         options.exceptionSeparator + run.lastReadError);
            }
        }
    }
    outcome.seconds = static_cast<double>(timer.ElapsedSeconds());
    timer.Stop();
    return outcome;
}
