/*
 * Reads one media command into the data-in buffer and reports how it went. ReadTransfer first has
 * the buffer filled with content meant to fail the later checks, and starts the timer only
 * afterwards, so the filling is not measured. It then takes the pass-through read or positions the
 * target and reads the file. For a read-back the write buffer must still hold the command's data,
 * as the filling is derived from it.
 */
#include "disklib/media_tests/read_transfer.h"

#include <cstring>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

namespace {

// The complement of `length` bytes, four words at a time: the words go through memcpy and the
// length is a local, so no store can change what the loop reads next and the blocks stay whole
// vector operations (a byte loop over the command's length ran at a tenth of that).
void StoreComplement(std::uint8_t* out, const std::uint8_t* in, std::uint32_t length) {
    constexpr std::uint32_t kBlockBytes = 4 * sizeof(std::uint64_t);
    std::uint32_t at = 0;
    // Takes whole 32-byte blocks and leaves the rest to the byte loop: 70 bytes make two blocks up
    // to 64 and then 6 single bytes.
    for (; at + kBlockBytes <= length; at += kBlockBytes) {
        std::uint64_t words[4];
        std::memcpy(words, in + at, kBlockBytes);
        for (std::uint64_t& word : words) word = ~word;
        std::memcpy(out + at, words, kBlockBytes);
    }
    for (; at < length; ++at) out[at] = static_cast<std::uint8_t>(~in[at]);
}

void FillBeforeRead(TestRun& run, const MediaCommand& command, const ReadTransferOptions& options) {
    DiskDevice& device = run.device;
    std::uint8_t* data = device.dataInBuffer;
    if (data == nullptr) return;
    if (options.readBack) {
        // Every byte now differs from the one written, 0x5A becoming 0xA5 for example, so bytes
        // that a read reported as passed but never delivered show up in the comparison. Stale data
        // from an earlier transfer could otherwise match by chance.
        StoreComplement(data, device.writeBuffer, command.length);
        return;
    }
    // The failing sectors matter only to these two checks, so a run with neither is spared the
    // filling.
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
            // An exception here leaves ReadTransfer at once without an outcome, so the caller has
            // to be ready for it.
            result = read();
        }
        if (raised) {
            run.runResult = kReadFileCommandFailed;
            run.AppendCommandFailure(command, "ReadFileATA Exception Error");
        } else if (result == kExecutionPass) {
            // The transferred count is not set on this path; a caller that needs it must use the
            // command's length, as the replay does.
            outcome.ok = true;
        } else {
            run.runResult = result;
            // Kept in the outcome as well, so that CheckReadBack can pass it on when choosing the
            // result that ends the run. An exception does not set it.
            outcome.ataResult = result;
            run.AppendCommandFailure(command, "ReadFileATA Error");
        }
    } else if (run.PositionTarget(command, run.lastReadError, options.seekExceptionLine,
                                  options.seekLengthLine)) {
        try {
            std::uint32_t done = 0;
            if (!platform::ReadFile(run.targetHandle, device.dataInBuffer, command.length, &done)) {
                // Fetched before the logging below, which could replace the system's last error.
                run.lastReadError = DiskDevice::GetLastErrorText();
                run.AppendCommandFailure(command, "ReadFile Error",
                                         options.readErrorSeparator + run.lastReadError);
            } else if (done != command.length) {
                // A short read stays a failure but reports its count: 32,768 of 65,536 bytes gives
                // ok false and transferred 32,768.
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
            // Without a separator lastReadError keeps the text of an earlier failure.
            if (options.exceptionSeparator == nullptr) {
                run.AppendCommandFailure(command, "ReadFile Exception Error");
            } else {
                run.lastReadError = DiskDevice::GetLastErrorText();
                run.AppendCommandFailure(command, "ReadFile Exception Error",
                                         options.exceptionSeparator + run.lastReadError);
            }
        }
    }
    // Read before Stop, and reached after passed and failed reads alike, so a failure's time
    // includes the logging of its line.
    outcome.seconds = static_cast<double>(timer.ElapsedSeconds());
    timer.Stop();
    return outcome;
}
