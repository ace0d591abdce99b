#include "disklib/media_tests/refused_parameters.h"

#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

const char* CommonRefusal(const TestRun& run) {
    const MediaTestArgs& args = run.args;
    if (run.bytesPerSector == 0) return "Parameter Error - Bytes Per Sector Is 0";
    if (args.ataTransfer == 1 && run.targetHandle != run.deviceHandle)
        return "Parameter Error - ATA Transfer Needs The Raw Drive As Target";
    if (args.ataTransfer == 1 && run.bytesPerSector != kSectorBytes)
        return "Parameter Error - ATA Transfer Needs 512-Byte Sectors";
    if ((args.checksum == 1 || args.checkLba == 1) && run.bytesPerSector < kSmallestStampedSector)
        return "Parameter Error - Sectors Too Small For The Sector Checks";
    if (args.loopCount < 1 && args.targetMB != 0)
        return "Parameter Error - Loop Count Below 1 With A Data Amount";
    return nullptr;
}

std::uint8_t Refuse(TestRun& run, const char* line) {
    run.AppendLine(line, kColourError);
    return kExecutionFail;
}
