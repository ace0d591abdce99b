/*
 * Counts one finished read-back into the run's read statistics, compares its bytes with the write
 * buffer and decides whether the run goes on. CheckReadBack receives the outcome of the read and,
 * if it passed, calls CompareReadBack, which calls DumpTestBuffer twice on a difference. Both
 * buffers must still hold this command's bytes, so no other transfer may come between the read and
 * the check.
 */
#include "disklib/media_tests/read_back_compare.h"

#include <cstring>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/read_transfer.h"
#include "disklib/media_tests/test_run.h"
#include "disklib/media_tests/write_flush.h"

namespace {}  // namespace

void DumpTestBuffer(TestRun& run, std::uint32_t length, DumpedBuffer buffer) {
    DiskDevice& device = run.device;
    CriticalSection ownLock;
    device.SaveBuf(run.args.saveLock != nullptr ? *run.args.saveLock : ownLock, run.log, 0,
                   device.dumpName, device.dumpFolder, device.preferredDumpFolder, 1, 0, length, 0,
                   std::string(), buffer == DumpedBuffer::Write ? 1 : 0);
}

bool CompareReadBack(TestRun& run, const MediaCommand& command) {
    const DiskDevice& device = run.device;
    // A zero length counts as equal and neither buffer is touched.
    if (command.length == 0 ||
        std::memcmp(device.dataInBuffer, device.writeBuffer, command.length) == 0)
        return true;
    DumpTestBuffer(run, command.length, DumpedBuffer::DataIn);
    DumpTestBuffer(run, command.length, DumpedBuffer::Write);
    return false;
}

ReadBackEnd CheckReadBack(TestRun& run, const MediaCommand& command, const ReadOutcome& outcome) {
    TransferStatistics& stats = run.readStats;
    const std::uint32_t length = command.length;
    const bool goOn = run.args.continueOnError != 0;
    ++stats.commands;
    auto endRun = [&run](std::uint8_t result) {
        FlushWrites(run);
        run.EndRun(result);
        return ReadBackEnd::RunEnded;
    };
    if (!outcome.ok) {
        ++stats.failed;
        if (goOn) return ReadBackEnd::Next;
        return endRun(FailedTransferResult(run.args, outcome.ataResult, kReadFileCommandFailed));
    }
    RecordTimes(stats, length, outcome.seconds);
    if (!CompareReadBack(run, command)) {
        ++run.compareFailures;
        if (!goOn) return endRun(kDataCompareError);
    }
    // Also reached after a difference when goOn is set: a 4096-byte mismatch then adds 1 to
    // compareFailures and 4096 to bytes, while failed stays as it was.
    stats.bytes += length;
    return ReadBackEnd::Next;
}
