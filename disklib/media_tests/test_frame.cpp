/*
 * Runs a body only once the SaveLog file is open; an immediate return skips the summary and
 * totals, while an exception or an unopenable file sets the run's result and still reaches both.
 */
#include "disklib/media_tests/test_frame.h"

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr std::uint8_t kUnableToSaveFile = 89;

}  // namespace

std::uint8_t RunTestFrame(TestRun& run, const TestFrame& frame) {
    const std::string& name = frame.testName;
    bool saveLogOpen = false;
    if (RunGuarded(run.device, run.log, {name + "(SaveLog-Open)"},
                   [&] { saveLogOpen = run.OpenSaveLog(); }) &&
        saveLogOpen) {
        if (!RunGuarded(run.device, run.log, {name}, frame.body)) run.runResult = kExceptionOccur;
        // Tested after the guard, so an immediate result set before an exception wins over
        // kExceptionOccur.
        if (*frame.immediate) return **frame.immediate;
    } else {
        // No command has run: the summary shows the figures as they start.
        run.runResult = kUnableToSaveFile;
    }
    RunGuarded(run.device, run.log, {name + "(Summary)", false}, frame.summary);
    RunGuarded(run.device, run.log, {name + "(RdtData)", false}, frame.totals);
    return run.runResult;
}
