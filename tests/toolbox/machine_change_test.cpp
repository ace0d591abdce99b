// The simulated machine's file edited while the window runs a diagnostic scan on it: the scan
// ends on the machine it started on, in its usual time and with its usual result, and the
// window takes the edited machine once the scan is over.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cstdint>
#include <string>

#include "disklib/drive/result_table.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/toolbox/window_test_support.h"

namespace {

using windowtest::kScanRealMilliseconds;
using windowtest::ProcessEventsUntil;

class MachineChangeTest : public windowtest::WindowTest {
  protected:
    static bool Idle(const TfrmMainForm& form) {
        return form.operationMode == 0 && form.lbScan->property("Tag").toInt() == 0;
    }

    // Keeps the read phase's summary line before its completion call passes the records on.
    void KeepReadSummary(TfrmMainForm& form) {
        auto done = form.replies.onDone;
        form.replies.onDone = [this, &form, done] {
            for (const _MESSAGE_REPLY& line : form.replies.log)
                if (line.text.rfind("Total Read Commands : ", 0) == 0) readSummary = line.text;
            readResult = form.replies.result;
            done();
        };
    }

    std::string readSummary;
    std::uint8_t readResult = 0xFF;
};

TEST_F(MachineChangeTest, AnEditOneSecondIntoAScanWaitsForTheScansUsualEndAndIsTakenAfterIt) {
    ASSERT_NE(UseMachineText(windowtest::kOneBrandDriveMachine), nullptr);
    platform::sim::SimMachine& started = Machine();
    const std::string machineFile = Temp().Write("watched.json", windowtest::kOneBrandDriveMachine);
    TfrmMainForm form(WatchingServices(machineFile));
    ASSERT_TRUE(form.WatchesDeviceEvents());
    form.FormActivate();

    const std::int64_t start = started.NowNanoseconds();
    form.lbScanClick();
    KeepReadSummary(form);
    ASSERT_EQ(form.operationMode, 1);
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return started.NowNanoseconds() - start >= 1'000'000'000 || Idle(form); }));
    ASSERT_FALSE(Idle(form));

    // SMART values only: no disk or volume comes or goes.
    std::string edited = windowtest::kOneBrandDriveMachine;
    const std::string sectors = R"("sectors": 500118192 })";
    edited.replace(
        edited.find(sectors), sectors.size(),
        R"("sectors": 500118192, "smart": { "attributes": [ { "id": 9, "raw": 4321 } ] } })");
    Temp().Write("watched.json", edited);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Idle(form); }, kScanRealMilliseconds))
        << "still " << form.lbRRet->text().toStdString() << " after "
        << kScanRealMilliseconds / 1000 << " s";
    // Both phases ran on the machine they started on, to its usual end.
    EXPECT_EQ(readResult, kExecutionPass);
    EXPECT_EQ(readSummary, "Total Read Commands : 61650");
    EXPECT_EQ(form.lbRRet->text().toStdString(), "PASS");
    EXPECT_EQ(form.lbWRet->text().toStdString(), "PASS");
    EXPECT_EQ(&platform::ActiveBackend(), &started) << "the edit waited for the scan";

    // Then the window takes the edited machine.
    ASSERT_TRUE(ProcessEventsUntil([&] { return &platform::ActiveBackend() != &started; }));
    auto* now = dynamic_cast<platform::sim::SimMachine*>(&platform::ActiveBackend());
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->DiskCount(), 1u);
}

}  // namespace
