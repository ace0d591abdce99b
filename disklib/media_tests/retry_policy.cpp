/*
 * Sorts a failed transfer into going on, ending the run or sending the command again.
 * HandleFailure tries the endings first and reaches a resend when none applies; when asked to, it
 * calls QuerySenseKey, whose value then decides whether a retry is allowed. Both keep their counts
 * in the run: the sense count starts anew with each query, while the command retry count is not
 * reset here.
 */
#include "disklib/media_tests/retry_policy.h"

#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/vendor_records.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr int kMaximumRetries = 3;
constexpr int kMaximumSenseRepeats = 3;
constexpr double kPauseSeconds = 10.0;
constexpr std::uint8_t kSenseQuery = 26;
constexpr std::uint32_t kSenseReplyBytes = 512;

bool IsTimeoutError(std::uint32_t error) {
    return error == platform::ERROR_SEM_TIMEOUT || error == platform::ERROR_TIMEOUT ||
           error == platform::ERROR_COUNTER_TIMEOUT || error == platform::WAIT_TIMEOUT;
}

void AppendWhite(TestRun& run, std::string text) {
    run.AppendLine(std::move(text), kColourNormal);
}

void Pause(TestRun& run) {
    run.waitTimer.WaitSeconds(kPauseSeconds);
    AppendWhite(run, "Delay 10 Sec.");
}

}  // namespace

bool QuerySenseKey(TestRun& run) {
    run.senseRetryCount = 0;
    VuCommandBytes command{};
    command[0] = kSenseQuery;
    DriveRoute route = RouteOf(run.args);
    route.bufferedFlag = run.args.bufferedPassThrough;
    for (;;) {
        run.senseStatus = run.device.VU(run.deviceHandle, run.senseLog, command, kVuDataIn,
                                        kSenseReplyBytes, route);
        // The query log keeps its lines until an exchange passes, so a second failure shows
        // the first one's lines again.
        for (const _MESSAGE_REPLY& line : run.senseLog) run.log.push_back(line);
        if (*run.senseStatus == kExecutionPass) break;
        // Tested before the count grows: failures at counts 0, 1 and 2 lead to another query, and
        // the fourth failure, at count 3, gives up.
        if (run.senseRetryCount >= kMaximumSenseRepeats) return false;
        ++run.senseRetryCount;
        AppendWhite(run, Formatted("Request Sense Key Retry Seq. = %d", run.senseRetryCount));
        Pause(run);
    }
    const std::uint8_t* reply = run.device.dataInBuffer;
    // The low byte comes first, so 34 12 gives 0x1234. A missing buffer counts as 0, the value
    // that lets HandleFailure retry.
    run.senseKey = reply == nullptr ? 0 : static_cast<std::uint16_t>(reply[0] | reply[1] << 8);
    return true;
}

FailureOutcome HandleFailure(TestRun& run, const MediaCommand& command,
                             const FailureResults& results, std::uint8_t transferResult,
                             const std::function<void()>& flushTarget) {
    const MediaTestArgs& args = run.args;
    if (args.continueOnError != 0) return FailureOutcome::GoOn;
    if (flushTarget) flushTarget();
    auto end = [&run](std::uint8_t result) {
        run.EndRun(result);
        return FailureOutcome::EndRun;
    };
    // An ATA failure ends the run with its own result here, before the system error is looked at,
    // so it gets no sense query and no resend.
    if (args.ataTransfer == 1) return end(transferResult);
    if (IsTimeoutError(platform::GetLastError())) return end(results.timeout);
    if (args.powerEvent == 1 && run.PowerEventPresent()) return end(results.commandFailed);

    const bool senseAsked = args.senseRetry == 1;
    if (senseAsked) {
        if (!QuerySenseKey(run)) return end(results.commandFailed);
        if (run.senseKey != 0) {
            AppendWhite(run, Formatted("SenseKey : 0x%.4X", unsigned{run.senseKey}));
            return end(results.commandFailed);
        }
    }
    // Counts 0, 1 and 2 pass and are raised; at 3 the run ends. Retries spent on earlier commands
    // count too.
    if (run.retryCount >= kMaximumRetries) return end(results.commandFailed);
    ++run.retryCount;
    if (senseAsked) AppendWhite(run, "SenseKey : 0x0000");
    Pause(run);
    AppendWhite(run, "Retry Lba: 0x" + command.lbaText + " , Len: 0x" +
                         command.SectorsText(run.bytesPerSector) + " (Sectors)");
    return FailureOutcome::Resend;
}
