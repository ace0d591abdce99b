// Device events of the simulated machine: a change of its file, settled, loaded and installed,
// is told as the disks and volumes that came and went.
#include "platform/sim/sim_device_events.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/result_table.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/platform.h"
#include "tests/support/device_event_loop.h"
#include "tests/support/media_run.h"
#include "tests/support/sim_fixture.h"

namespace {

using platform::DeviceEvent;
using platform::sim::SimDeviceEventSource;
using platform::sim::SimMachine;
using Events = std::vector<DeviceEvent>;

// The fixture starts on this machine. The other texts differ from it by one change each, so the
// expected events follow from comparing a text with this one.
const char kOneDiskOneVolume[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } } ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";
const char kVolumeAdded[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } } ],
  "volumes": [ { "letter": "C", "disk": 0 }, { "letter": "E", "disk": 0 } ]
})";
// Disk 1 has no volume here, so a disk arrival can be seen without a volume arrival beside it.
const char kDiskAdded[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } },
             { "number": 1, "drive": { "kind": "other", "model": "NORWELL ND500A1",
                                        "serial": "NW1" } } ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";
// One write brings both disk 1 and its volume E, which makes the order of the two events visible.
const char kDiskAndVolumeAdded[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } },
             { "number": 1, "bus": "usb", "drive": { "model": "KORVANE SSD 64GB",
                                                       "serial": "KV2" } } ],
  "volumes": [ { "letter": "C", "disk": 0 }, { "letter": "E", "disk": 1 } ]
})";
// Disk numbers and volume letters equal those of the first text and only a drive value differs, so
// the file has changed while nothing came or went.
const char kSmartChanged[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1",
                                        "vendor": { "reservedSpace": 90 } } } ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";

class SimulatedMachineChangeTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        // Installed before the source is created, so that later changes are measured from a known
        // machine.
        ASSERT_NE(UseMachineText(kOneDiskOneVolume), nullptr);
        machineFile = Temp().Path() + "/machine.json";
        source = std::make_unique<SimDeviceEventSource>(machineFile);
        ASSERT_TRUE(source->Start(heard.Listener()));
    }

    // Writing the file installs nothing by itself. A test then either waits with Heard, which goes
    // through the watch, or calls ReloadMachine directly.
    void Change(const char* json) { Temp().Write("machine.json", json); }

    // As the program's loop would: the file watch, then the settled change.
    bool Heard(std::size_t count) {
        // The count is a total since the list was last emptied, not the number of new events:
        // after Heard(1) a further event is awaited with Heard(2).
        return testsupport::DispatchUntil(*source, [&] { return heard.events.size() >= count; });
    }
    // Leaves the list empty, so the next comparison sees only the events that follow.
    Events TakeHeard() { return std::exchange(heard.events, {}); }

    // Null if the active backend is not a simulated machine. It is looked up anew at each call
    // because a reload replaces the active machine.
    static SimMachine* Active() { return dynamic_cast<SimMachine*>(&platform::ActiveBackend()); }

    std::string machineFile;
    std::unique_ptr<SimDeviceEventSource> source;
    testsupport::HeardEvents heard;
};

// Takes the whole way through the file watch and the settling, where the table test below calls
// ReloadMachine itself.
TEST_F(SimulatedMachineChangeTest,
       VolumeAddedToTheFileSettlesInstallsTheMachineAndIsOneVolumeArrival) {
    Change(kVolumeAdded);
    ASSERT_TRUE(Heard(1));
    EXPECT_EQ(heard.events, Events{DeviceEvent::VolumeArrived});
    ASSERT_NE(Active(), nullptr);
    EXPECT_EQ(Active()->VolumeRoots(), (std::vector<std::string>{"C:\\", "E:\\"}));
}

TEST_F(SimulatedMachineChangeTest, WhatTheFileGainsOrLosesIsToldInOrder) {
    struct Step {
        const char* name;
        const char* json;
        Events heard;
        std::size_t disks;
    };
    // The order of the rows matters, since each is compared with the machine the row before left
    // installed. "volume taken out" is a removal only because the first row added E.
    const Step steps[] = {
        {"volume added", kVolumeAdded, {DeviceEvent::VolumeArrived}, 1},
        {"volume taken out", kOneDiskOneVolume, {DeviceEvent::VolumeRemoved}, 1},
        {"disk added without a volume", kDiskAdded, {DeviceEvent::DiskArrived}, 2},
        {"disk taken out without a volume", kOneDiskOneVolume, {DeviceEvent::DiskRemoved}, 1},
        // A disk comes before its volumes, volumes go before their disk.
        {"usb disk with a volume plugged in",
         kDiskAndVolumeAdded,
         {DeviceEvent::DiskArrived, DeviceEvent::VolumeArrived},
         2},
        {"usb disk with a volume pulled out",
         kOneDiskOneVolume,
         {DeviceEvent::VolumeRemoved, DeviceEvent::DiskRemoved},
         1},
    };
    for (const Step& step : steps) {
        Change(step.json);
        // Reloading directly spares each step the wait for the watch, and the events are in the
        // list when the call returns.
        source->ReloadMachine();
        EXPECT_EQ(TakeHeard(), step.heard) << step.name;
        ASSERT_NE(Active(), nullptr);
        EXPECT_EQ(Active()->DiskCount(), step.disks) << step.name;
    }
}

TEST_F(SimulatedMachineChangeTest, ChangeOfADrivesValuesInstallsTheMachineWithoutAnEvent) {
    SimMachine* before = Active();
    Change(kSmartChanged);
    source->ReloadMachine();
    // The old pointer is only compared, never followed, because the reload may have ended that
    // machine's life.
    EXPECT_NE(Active(), before);
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(SimulatedMachineChangeTest, UnchangedFileIsNotLoadedAgain) {
    SimMachine* before = Active();
    // The file is written again with the same text, so what counts is its content and not the act
    // of writing.
    Change(kOneDiskOneVolume);
    source->ReloadMachine();
    EXPECT_EQ(Active(), before);
}

TEST_F(SimulatedMachineChangeTest, FileThatCannotBeLoadedKeepsTheMachineAndSaysWhy) {
    SimMachine* before = Active();
    // The text is valid JSON, but a disk number given as a word cannot be loaded.
    Change(R"({ "disks": [ { "number": "zero" } ] })");
    source->ReloadMachine();
    EXPECT_NE(source->ReloadFailure().find("machine.json"), std::string::npos)
        << source->ReloadFailure();
    EXPECT_EQ(Active(), before);
    EXPECT_TRUE(heard.events.empty());

    // Mended, the file is compared with the machine in use, not with the broken text.
    Change(kVolumeAdded);
    // Compared with the machine in use, the new text gains only volume E, hence one arrival. The
    // successful load also clears the failure text.
    source->ReloadMachine();
    EXPECT_EQ(heard.events, Events{DeviceEvent::VolumeArrived});
    EXPECT_TRUE(source->ReloadFailure().empty());
}

TEST_F(SimulatedMachineChangeTest, FileReplacedByAFifoIsRefusedWithoutWaitingForAWriter) {
    SimMachine* before = Active();
    // mkfifo fails on a name that exists, so the regular file has to go first.
    ASSERT_EQ(std::remove(machineFile.c_str()), 0);
    ASSERT_EQ(::mkfifo(machineFile.c_str(), 0600), 0);
    // A plain blocking open of a FIFO for reading waits until someone opens it for writing, which
    // nobody does here. That the call returns is therefore part of the check.
    source->ReloadMachine();
    EXPECT_EQ(source->ReloadFailure(),
              machineFile + ": cannot read the file: it is not a regular file");
    EXPECT_EQ(Active(), before);
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(SimulatedMachineChangeTest, FileReplacedByRenamingIsStillFollowed) {
    const std::string replacement = Temp().Write("machine.json.new", kVolumeAdded);
    // Renaming puts a different file under the same name. A watch tied to the old file itself
    // would miss this change and the later ones.
    ASSERT_EQ(std::rename(replacement.c_str(), machineFile.c_str()), 0);
    ASSERT_TRUE(Heard(1));

    Change(kOneDiskOneVolume);
    // Two, because the first arrival is still in the list. This second write shows that the
    // replaced file is still being followed.
    ASSERT_TRUE(Heard(2));
    EXPECT_EQ(heard.events, (Events{DeviceEvent::VolumeArrived, DeviceEvent::VolumeRemoved}));
}

TEST_F(SimulatedMachineChangeTest, AChangeWhileTheMachineIsHeldIsLoadedOnlyAfterItsRelease) {
    SimMachine* before = Active();
    source->HoldMachine(true);
    Change(kVolumeAdded);
    // The watch and the settling run as usual; the change waits.
    EXPECT_FALSE(testsupport::DispatchUntil(
        *source, [&] { return !heard.events.empty(); }, 1000));
    EXPECT_EQ(Active(), before);

    // The file is not written again after the release, so the source must have remembered the
    // waiting change.
    source->HoldMachine(false);
    ASSERT_TRUE(Heard(1));
    EXPECT_EQ(heard.events, Events{DeviceEvent::VolumeArrived});
    ASSERT_NE(Active(), before);
    EXPECT_EQ(Active()->VolumeRoots(), (std::vector<std::string>{"C:\\", "E:\\"}));
}

// A read scan of 10 virtual seconds on disk 0, on a worker thread as the window runs it; `during`
// runs on this thread once the run's machine has moved 1 s on.
struct ScanOutcome {
    bool ended = false;  // within the real-time limit, without a stop request
    std::uint8_t result = 0;
    int summaryLine = -1;  // where "Total Read Commands" stands, -1 if nowhere
    std::string summary;
    std::int64_t virtualNanoseconds = 0;
};

ScanOutcome ScanOfTenSeconds(SimMachine& machine, const std::function<void()>& during) {
    DiskDevice device("");
    testsupport::MediaRun run;
    run.ReadScan(10);
    // The virtual clock need not start at zero, so times are taken as differences from here.
    const std::int64_t start = machine.NowNanoseconds();
    std::atomic<bool> ended{false};
    // A plain variable is enough: the worker writes it and this thread reads it only after the
    // join.
    std::uint8_t result = 0;
    std::thread worker([&] {
        result = CommandRunner::RadnomRead(device, run.args);
        ended = true;
    });
    // Without a `during` this starts as true, so the empty function is never called, which would
    // throw.
    bool changed = !during;
    // Real time, so the loop also ends if the virtual clock stops moving.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < limit) {
        // Asks the machine passed in rather than the active one, which `during` may replace. The
        // call comes at 1 s or somewhat later, as the loop looks about once per real millisecond.
        if (!changed && machine.NowNanoseconds() - start >= 1'000'000'000) {
            during();
            changed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ScanOutcome outcome;
    // Taken before the cancel below, so a run that had to be stopped is not reported as ended.
    outcome.ended = ended.load();
    if (!outcome.ended) device.CancelTest();  // a run that never ends is stopped here
    // The result, the log and the final clock are read only once the worker has finished with
    // them.
    worker.join();
    outcome.result = result;
    outcome.virtualNanoseconds = machine.NowNanoseconds() - start;
    for (std::size_t i = 0; i < run.log.size(); ++i) {
        // Searching backwards from position 0 matches only at the start of the line. Should
        // several lines match, the last one stands.
        if (run.log[i].text.rfind("Total Read Commands : ", 0) != 0) continue;
        outcome.summaryLine = static_cast<int>(i);
        outcome.summary = run.log[i].text;
    }
    return outcome;
}

// The machine file edited 1 s into a scan (a drive's values only): the run keeps the machine it
// started on, its clock and its drive, and ends after its own 10 s with the commands of a run
// without the edit; the edited machine is there for what comes after.
TEST_F(SimulatedMachineChangeTest, AnEditOneSecondIntoAScanLeavesTheRunOnItsMachineToItsUsualEnd) {
    // The run without an edit supplies the numbers that the edited run must reproduce.
    const ScanOutcome usual = ScanOfTenSeconds(Machine(), nullptr);
    ASSERT_TRUE(usual.ended);
    ASSERT_EQ(usual.result, kExecutionPass);
    ASSERT_GE(usual.summaryLine, 0);

    // The first run moved its machine's clock on, so the second run starts from a new machine with
    // the same text.
    ASSERT_NE(UseMachineText(kOneDiskOneVolume), nullptr);  // the same machine, afresh
    SimMachine& started = Machine();
    // The reload happens on this thread while the worker is in the middle of its scan.
    const ScanOutcome edited = ScanOfTenSeconds(started, [&] {
        Change(kSmartChanged);
        source->ReloadMachine();
    });
    EXPECT_TRUE(edited.ended) << "the run was still going after 30 s";
    EXPECT_EQ(edited.result, kExecutionPass);
    EXPECT_EQ(edited.summary, usual.summary);
    // Equality to the nanosecond is possible because the time is virtual. A run that changed over
    // to the other machine's clock would not be expected to meet it.
    EXPECT_EQ(edited.virtualNanoseconds, usual.virtualNanoseconds);
    EXPECT_TRUE(source->ReloadFailure().empty()) << source->ReloadFailure();
    // The edit did take effect: the active machine is a new one, although the run stayed on the
    // old.
    EXPECT_NE(Active(), &started);
}

TEST(SimulatedMachineSource, FolderThatDoesNotExistCannotBeWatched) {
    SimDeviceEventSource source("/nonexistent/tarvolin/machine.json");
    EXPECT_FALSE(source.Start([](DeviceEvent) {}));
}

}  // namespace
