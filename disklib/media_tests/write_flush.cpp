#include "disklib/media_tests/write_flush.h"

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr int kFlushCache = 0xE7;

}  // namespace

void FlushWrites(TestRun& run) {
    if (run.args.ataFlush != 1) {
        platform::FlushFileBuffers(run.targetHandle);
        return;
    }
    // A command without data on the drive's own route: no miniport or buffered selection and
    // the dispatcher's default timeout, whatever the run's transfers take.
    AtaArgs flush = AtaArgs::On(RouteOf(run.args));
    flush.scsiFlag = 0;
    flush.bufferedFlag = 0;
    flush.directPortFlag = 0;
    flush.timeoutSeconds = 0;
    flush.fillRandomSector = run.args.randomSector;
    flush.command = kFlushCache;
    const std::size_t linesBefore = run.log.size();
    const std::uint8_t result = run.device.ATA(run.deviceHandle, run.log, flush);
    if (result == kExecutionPass) {
        run.log.resize(linesBefore);
    } else if (run.runResult == kExecutionPass) {
        run.runResult = result;
    }
}
