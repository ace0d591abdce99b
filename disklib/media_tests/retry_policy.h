// What a media test does when a transfer fails (the replayed reads of the read tests, the
// writes of the write tests): count it and go on, end the run with a result, or pause ten
// seconds and send the same command again, at most three times per run, optionally after
// asking the drive for its sense value.
#pragma once

#include <cstdint>
#include <functional>

class TestRun;
struct MediaCommand;

enum class FailureOutcome { GoOn, EndRun, Resend };

// The results of a read test (107, 12) or of a write test (108, 13).
struct FailureResults {
    std::uint8_t timeout;
    std::uint8_t commandFailed;
};
inline constexpr FailureResults kReadFailureResults{107, 12};
inline constexpr FailureResults kWriteFailureResults{108, 13};

// Decides after a failed transfer whose attempt has been counted. `transferResult` is what a
// failed ATA transfer returned; `flushTarget` (write tests; may be empty) flushes the target
// before the failure is classified. On Resend the retry count has grown, the pause is over and
// its lines are logged (the retry line names the command): the caller makes its buffer ready and
// sends the command again.
FailureOutcome HandleFailure(TestRun& run, const MediaCommand& command,
                             const FailureResults& results, std::uint8_t transferResult,
                             const std::function<void()>& flushTarget = {});

// The sense query: up to four vendor-unique queries (26, data in, 512 bytes) on the drive
// handle with three pauses of ten seconds; every attempt's lines go to the run's log. True when
// one passed, with the value in the run's senseKey.
bool QuerySenseKey(TestRun& run);
