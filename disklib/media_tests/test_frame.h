// The frame that the random tests run their body in: the SaveLog file opened, the body under the
// test's own guard, then the summary and the totals under guards of their own, which a run with
// an unopenable SaveLog file still gets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TestRun;

struct TestFrame {
    std::string testName;                          // "DiskDevice-RandomRead", ...
    std::function<void()> body;                    // from the set-up to the run's figures
    const std::optional<std::uint8_t>* immediate;  // a return the body chose, skipping the rest
    std::function<void()> summary;
    std::function<void()> totals;
};

// The run's result: 89 when the SaveLog file could not be opened (after the summary and the
// totals), 119 when the body raised an exception, the body's immediate return, or the result the
// run holds at its end.
std::uint8_t RunTestFrame(TestRun& run, const TestFrame& frame);
