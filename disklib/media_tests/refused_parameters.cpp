/*
 * Chooses at most one refusal text, in a fixed order that stops at the first hit, then logs it in
 * the error colour and returns kExecutionFail; with no refusal the caller gets nullopt and nothing
 * is logged.
 */
#include "disklib/media_tests/refused_parameters.h"

#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

namespace {

const char* CommonRefusal(const TestRun& run) {
    const MediaTestArgs& args = run.args;
    if (run.bytesPerSector == 0) return "Parameter Error - Bytes Per Sector Is 0";
    if (args.ataTransfer == 1 && run.targetHandle != run.deviceHandle)
        return "Parameter Error - ATA Transfer Needs The Raw Drive As Target";
    if (args.ataTransfer == 1 && run.bytesPerSector != kSectorBytes)
        return "Parameter Error - ATA Transfer Needs 512-Byte Sectors";
    if ((args.checksum == 1 || args.checkLba == 1) && run.bytesPerSector < kSmallestStampedSector)
        return "Parameter Error - Sectors Too Small For The Sector Checks";
    // With a loop count of 0 a pass loop sends no command, so the bytes done stay below the target
    // and the outer loop would repeat without end.
    if (args.loopCount < 1 && args.targetMB != 0)
        return "Parameter Error - Loop Count Below 1 With A Data Amount";
    return nullptr;
}

}  // namespace

std::optional<std::uint8_t> RefusedParameters(TestRun& run, const char* ownRefusal) {
    const char* refusal = CommonRefusal(run);
    if (refusal == nullptr) refusal = ownRefusal;
    if (refusal == nullptr) return std::nullopt;
    run.AppendLine(refusal, kColourError);
    return kExecutionFail;
}
