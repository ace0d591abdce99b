// Device events of the simulated machine: a change of its file, settled, loaded and installed,
// is told as the disks and volumes that came and went.
#include "platform/sim/sim_device_events.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/device_event_loop.h"
#include "tests/support/sim_fixture.h"

namespace {

using platform::DeviceEvent;
using platform::sim::SimDeviceEventSource;
using platform::sim::SimMachine;
using Events = std::vector<DeviceEvent>;

const char kOneDiskOneVolume[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } } ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";
const char kVolumeAdded[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } } ],
  "volumes": [ { "letter": "C", "disk": 0 }, { "letter": "E", "disk": 0 } ]
})";
const char kDiskAdded[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } },
             { "number": 1, "drive": { "kind": "other", "model": "NORWELL ND500A1",
                                        "serial": "NW1" } } ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";
const char kDiskAndVolumeAdded[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } },
             { "number": 1, "bus": "usb", "drive": { "model": "KORVANE SSD 64GB",
                                                       "serial": "KV2" } } ],
  "volumes": [ { "letter": "C", "disk": 0 }, { "letter": "E", "disk": 1 } ]
})";
const char kSmartChanged[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1",
                                        "vendor": { "reservedSpace": 90 } } } ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";

class SimulatedMachineChangeTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        ASSERT_NE(UseMachineText(kOneDiskOneVolume), nullptr);
        machineFile = Temp().Path() + "/machine.json";
        source = std::make_unique<SimDeviceEventSource>(machineFile);
        ASSERT_TRUE(source->Start(heard.Listener()));
    }

    void Change(const char* json) { Temp().Write("machine.json", json); }

    // As the program's loop would: the file watch, then the settled change.
    bool Heard(std::size_t count) {
        return testsupport::DispatchUntil(*source, [&] { return heard.events.size() >= count; });
    }
    Events TakeHeard() { return std::exchange(heard.events, {}); }

    static SimMachine* Active() { return dynamic_cast<SimMachine*>(&platform::ActiveBackend()); }

    std::string machineFile;
    std::unique_ptr<SimDeviceEventSource> source;
    testsupport::HeardEvents heard;
};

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
    EXPECT_NE(Active(), before);
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(SimulatedMachineChangeTest, UnchangedFileIsNotLoadedAgain) {
    SimMachine* before = Active();
    Change(kOneDiskOneVolume);
    source->ReloadMachine();
    EXPECT_EQ(Active(), before);
}

TEST_F(SimulatedMachineChangeTest, FileThatCannotBeLoadedKeepsTheMachineAndSaysWhy) {
    SimMachine* before = Active();
    Change(R"({ "disks": [ { "number": "zero" } ] })");
    source->ReloadMachine();
    EXPECT_NE(source->ReloadFailure().find("machine.json"), std::string::npos)
        << source->ReloadFailure();
    EXPECT_EQ(Active(), before);
    EXPECT_TRUE(heard.events.empty());

    // Mended, the file is compared with the machine in use, not with the broken text.
    Change(kVolumeAdded);
    source->ReloadMachine();
    EXPECT_EQ(heard.events, Events{DeviceEvent::VolumeArrived});
    EXPECT_TRUE(source->ReloadFailure().empty());
}

TEST_F(SimulatedMachineChangeTest, FileReplacedByAFifoIsRefusedWithoutWaitingForAWriter) {
    SimMachine* before = Active();
    ASSERT_EQ(std::remove(machineFile.c_str()), 0);
    ASSERT_EQ(::mkfifo(machineFile.c_str(), 0600), 0);
    source->ReloadMachine();
    EXPECT_EQ(source->ReloadFailure(),
              machineFile + ": cannot read the file: it is not a regular file");
    EXPECT_EQ(Active(), before);
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(SimulatedMachineChangeTest, FileReplacedByRenamingIsStillFollowed) {
    const std::string replacement = Temp().Write("machine.json.new", kVolumeAdded);
    ASSERT_EQ(std::rename(replacement.c_str(), machineFile.c_str()), 0);
    ASSERT_TRUE(Heard(1));

    Change(kOneDiskOneVolume);
    ASSERT_TRUE(Heard(2));
    EXPECT_EQ(heard.events, (Events{DeviceEvent::VolumeArrived, DeviceEvent::VolumeRemoved}));
}

TEST(SimulatedMachineSource, FolderThatDoesNotExistCannotBeWatched) {
    SimDeviceEventSource source("/nonexistent/tarvolin/machine.json");
    EXPECT_FALSE(source.Start([](DeviceEvent) {}));
}

}  // namespace
