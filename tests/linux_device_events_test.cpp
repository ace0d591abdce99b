// Device events of the real machine: kernel device events told as disks that come and go, the
// mount table's changes as volumes that arrive and go. Messages and mount tables are texts here;
// nothing is mounted or plugged.
#include "platform/linux/linux_device_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/device_event_loop.h"
#include "tests/support/sim_fixture.h"

namespace {

using platform::DeviceEvent;
using platform::linuxhost::DeviceEventPlaces;
using platform::linuxhost::LinuxDeviceEventSource;
using testsupport::HeardEvents;

// ---- Kernel device events

std::string Uevent(std::initializer_list<const char*> fields) {
    // Each field gets its own terminating NUL, the last one too, so Uevent({"add@"}) is five bytes
    // long. The NULs have to be pushed one by one, because append(const char*) stops at the
    // terminator and would run the fields together.
    std::string message;
    for (const char* field : fields) {
        message.append(field);
        message.push_back('\0');
    }
    return message;
}

// The first field has the form action@path and the others are KEY=VALUE pairs. Header and keys
// agree here, so the test does not settle which of them wins. The burst test below sends messages
// without DEVPATH, so that key must stay optional.
TEST(KernelDeviceEvents, MessageIsReadIntoActionPathSubsystemAndType) {
    const auto event = platform::linuxhost::ParseKernelDeviceEvent(
        Uevent({"add@/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/"
                "6:0:0:0/block/sdb",
                "ACTION=add",
                "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/"
                "6:0:0:0/block/sdb",
                "SUBSYSTEM=block", "MAJOR=8", "MINOR=16", "DEVNAME=sdb", "DEVTYPE=disk",
                "DISKSEQ=12", "SEQNUM=4711"}));
    // Fatal on purpose: the checks below dereference the optional.
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->action, "add");
    EXPECT_EQ(event->devicePath,
              "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/"
              "block/sdb");
    EXPECT_EQ(event->subsystem, "block");
    EXPECT_EQ(event->deviceType, "disk");
    // Properties stay text under their key, numbers included, so SEQNUM is compared with "4711"
    // and not with an integer.
    EXPECT_EQ(event->properties.at("DEVNAME"), "sdb");
    EXPECT_EQ(event->properties.at("SEQNUM"), "4711");
}

// Each case is first parsed and then classified. A well-formed message that tells nothing about
// disks must still parse and yield nullopt, which is a different outcome from a message that
// cannot be read.
TEST(KernelDeviceEvents, OnlyDisksPartitionsUsbDevicesAndNewMediaAreDisksThatComeOrGo) {
    struct Case {
        const char* name;
        std::string message;
        std::optional<DeviceEvent> event;
    };
    // The cases come in contrasts. A usb_device counts but its usb_interface does not, so one
    // plug-in is not told once more for its interface. A change of a disk is an arrival with
    // DISK_MEDIA_CHANGE=1 and nothing without it. The bind case shows that the block subsystem
    // alone is not enough.
    const std::vector<Case> cases = {
        {"disk added",
         Uevent({"add@/devices/x/block/sdb", "ACTION=add", "DEVPATH=/devices/x/block/sdb",
                 "SUBSYSTEM=block", "DEVTYPE=disk"}),
         DeviceEvent::DiskArrived},
        {"partition removed",
         Uevent({"remove@/devices/x/block/sdb/sdb1", "ACTION=remove",
                 "DEVPATH=/devices/x/block/sdb/sdb1", "SUBSYSTEM=block", "DEVTYPE=partition"}),
         DeviceEvent::DiskRemoved},
        {"usb device plugged in",
         Uevent({"add@/devices/u/2-1", "ACTION=add", "DEVPATH=/devices/u/2-1", "SUBSYSTEM=usb",
                 "DEVTYPE=usb_device"}),
         DeviceEvent::DiskArrived},
        {"usb device pulled out",
         Uevent({"remove@/devices/u/2-1", "ACTION=remove", "DEVPATH=/devices/u/2-1",
                 "SUBSYSTEM=usb", "DEVTYPE=usb_device"}),
         DeviceEvent::DiskRemoved},
        {"usb interface of it",
         Uevent({"add@/devices/u/2-1/2-1:1.0", "ACTION=add", "DEVPATH=/devices/u/2-1/2-1:1.0",
                 "SUBSYSTEM=usb", "DEVTYPE=usb_interface"}),
         std::nullopt},
        {"media inserted in a card reader",
         Uevent({"change@/devices/x/block/sdc", "ACTION=change", "DEVPATH=/devices/x/block/sdc",
                 "SUBSYSTEM=block", "DEVTYPE=disk", "DISK_MEDIA_CHANGE=1"}),
         DeviceEvent::DiskArrived},
        {"other change of a disk",
         Uevent({"change@/devices/x/block/sda", "ACTION=change", "DEVPATH=/devices/x/block/sda",
                 "SUBSYSTEM=block", "DEVTYPE=disk"}),
         std::nullopt},
        {"network interface",
         Uevent({"add@/devices/virtual/net/veth0", "ACTION=add",
                 "DEVPATH=/devices/virtual/net/veth0", "SUBSYSTEM=net"}),
         std::nullopt},
        {"input device removed",
         Uevent({"remove@/devices/i/input9", "ACTION=remove", "DEVPATH=/devices/i/input9",
                 "SUBSYSTEM=input"}),
         std::nullopt},
        {"disk bound to a driver",
         Uevent({"bind@/devices/x/block/sdb", "ACTION=bind", "DEVPATH=/devices/x/block/sdb",
                 "SUBSYSTEM=block"}),
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto event = platform::linuxhost::ParseKernelDeviceEvent(c.message);
        ASSERT_TRUE(event.has_value()) << c.name;
        // Both sides are optionals, so an expected nullopt matches only when DiskEventOf gives no
        // event at all.
        EXPECT_EQ(platform::linuxhost::DiskEventOf(*event), c.event) << c.name;
    }
}

TEST(KernelDeviceEvents, WhatIsNotAKernelMessageIsNotRead) {
    using platform::linuxhost::ParseKernelDeviceEvent;
    // The keys after the header look valid, but the first field has no "@", as in the messages
    // that udev itself sends out again. Accepting them could tell one device twice.
    EXPECT_FALSE(ParseKernelDeviceEvent(Uevent({"libudev", "ACTION=add", "SUBSYSTEM=block"})));
    EXPECT_FALSE(ParseKernelDeviceEvent(std::string()));
    // An "@" alone is not enough: this header has an empty action, and the next one has an empty
    // path.
    EXPECT_FALSE(ParseKernelDeviceEvent(Uevent({"@/devices/x"})));
    EXPECT_FALSE(ParseKernelDeviceEvent(Uevent({"add@"})));
}

// A burst is folded into at most two events, with the removal first whatever the order of the
// messages. In the swap case the messages run add sdc, remove sdb, remove sdb1, and the listener
// hears DiskRemoved once and then DiskArrived once.
TEST(KernelDeviceEvents, BurstOfMessagesIsOneRemovalThenOneArrivalAtTheMost) {
    const std::string sdbRemoved =
        Uevent({"remove@/devices/x/block/sdb", "ACTION=remove", "SUBSYSTEM=block", "DEVTYPE=disk"});
    const std::string sdb1Removed = Uevent({"remove@/devices/x/block/sdb/sdb1", "ACTION=remove",
                                            "SUBSYSTEM=block", "DEVTYPE=partition"});
    const std::string sdcAdded =
        Uevent({"add@/devices/x/block/sdc", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=disk"});
    const std::string networkAdded =
        Uevent({"add@/devices/virtual/net/veth0", "ACTION=add", "SUBSYSTEM=net"});
    struct Case {
        const char* name;
        std::vector<std::string> burst;
        std::vector<DeviceEvent> heard;
    };
    const std::vector<Case> cases = {
        {"disk added beside a network interface",
         {sdcAdded, networkAdded},
         {DeviceEvent::DiskArrived}},
        {"disk swapped for another",
         {sdcAdded, sdbRemoved, sdb1Removed},
         {DeviceEvent::DiskRemoved, DeviceEvent::DiskArrived}},
        {"nothing of a disk", {networkAdded}, {}},
    };
    for (const Case& c : cases) {
        DeviceEventPlaces places;
        // A missing mount table makes Start return false, as the last test of this file shows, so
        // its result is not checked here. The listener must be in place all the same, since the
        // messages are handed in directly afterwards.
        places.mountTable = "/nonexistent/tarvolin/mountinfo";
        // Keeps events of the machine that runs the test out of the list that is compared.
        places.kernelEvents = false;
        LinuxDeviceEventSource source(places);
        HeardEvents heard;
        source.Start(heard.Listener());
        source.TakeKernelMessages(c.burst);
        EXPECT_EQ(heard.events, c.heard) << c.name;
    }
}

// ---- Mount table

const char kRootOnly[] =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8000000k\n";
// In a mount table line the third field is the device number, the fifth the mount point, and the
// source follows the file system type after the dash. This line therefore describes /dev/sdb1,
// number 8:17, on /media/alice/STICK.
const char kStickMounted[] =
    "40 22 8:17 / /media/alice/STICK rw,nosuid,nodev shared:20 - vfat /dev/sdb1 rw\n";
// A mount with no block device behind it: its major number is 0 and its source is the word tmpfs,
// not a path under /dev.
const char kTmpfsMounted[] = "41 22 0:50 / /mnt/scratch rw shared:21 - tmpfs tmpfs rw\n";

// Of the five lines only the ext4 and vfat mounts remain; proc, devtmpfs and tmpfs are dropped. An
// entry joins source, device number and mount point, so the same device at another mount point
// gives a different entry.
TEST(MountTable, LetteredVolumesAreTheBlockDeviceMountsOnly) {
    const std::vector<std::string> volumes = platform::linuxhost::LetteredVolumesOf(
        std::string(kRootOnly) + kStickMounted + kTmpfsMounted);
    EXPECT_EQ(volumes,
              (std::vector<std::string>{"/dev/sda2 8:2 /", "/dev/sdb1 8:17 /media/alice/STICK"}));
}

// Starts the source on a table that already holds the root volume. That first table is the
// baseline: no event is told for it, and the tests hear only what changes afterwards.
class MountTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The table has to exist before Start, which fails on a missing file.
        Write(kRootOnly);
        DeviceEventPlaces places;
        places.mountTable = temp.Path() + "/mountinfo";
        places.kernelEvents = false;
        source = std::make_unique<LinuxDeviceEventSource>(places);
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a
        // source that did not start.
        ASSERT_TRUE(source->Start(heard.Listener()));
    }

    void Write(const std::string& text) { temp.Write("mountinfo", text); }

    // The count is the total since Start, not the number of new events, which is why the second
    // wait in a test asks for 2. Surplus events pass here as well; the comparison of the full list
    // afterwards catches them.
    bool Heard(std::size_t count) {
        return testsupport::DispatchUntil(*source, [&] { return heard.events.size() >= count; });
    }

    testsupport::TempFolder temp;
    std::unique_ptr<LinuxDeviceEventSource> source;
    HeardEvents heard;
};

TEST_F(MountTableTest, MountedStickIsAVolumeArrivalAndItsUnmountARemoval) {
    Write(std::string(kRootOnly) + kStickMounted);
    // Waiting before the next write matters: if the table went back to the root alone before it
    // was read, the two changes would cancel out and nothing would be heard.
    ASSERT_TRUE(Heard(1));
    Write(kRootOnly);
    ASSERT_TRUE(Heard(2));
    EXPECT_EQ(heard.events,
              (std::vector<DeviceEvent>{DeviceEvent::VolumeArrived, DeviceEvent::VolumeRemoved}));
}

TEST_F(MountTableTest, MountOfSomethingThatIsNoVolumeChangesNothing) {
    Write(std::string(kRootOnly) + kTmpfsMounted);
    // The absence of an event cannot be waited for, so the check is run directly and the list is
    // read right after it.
    source->CheckMountTable();
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(MountTableTest, VolumeMovedToAnotherMountPointLeavesAndArrives) {
    Write(std::string(kRootOnly) + kStickMounted);
    source->CheckMountTable();
    // Mount id, device number and source stay the same and only the mount point differs. The
    // second check must tell this as a removal followed by an arrival, not as no change.
    Write(std::string(kRootOnly) +
          "40 22 8:17 / /mnt/stick rw,nosuid,nodev shared:20 - vfat /dev/sdb1 rw\n");
    source->CheckMountTable();
    EXPECT_EQ(heard.events,
              (std::vector<DeviceEvent>{DeviceEvent::VolumeArrived, DeviceEvent::VolumeRemoved,
                                        DeviceEvent::VolumeArrived}));
}

TEST(MountTableSource, MountTableAndKernelEventsOfThisMachineCanBeWatched) {
    // Only reads the mount table and listens for kernel events; nothing is mounted or opened.
    LinuxDeviceEventSource source;
    EXPECT_TRUE(source.Start([](DeviceEvent) {}));
    // Starting must also leave at least one descriptor for an event loop to wait on.
    EXPECT_FALSE(source.Descriptors().empty());
}

// Start has to report the failure through its result, even with kernel events switched off and
// nothing else to watch.
TEST(MountTableSource, MissingMountTableCannotBeWatched) {
    DeviceEventPlaces places;
    places.mountTable = "/nonexistent/tarvolin/mountinfo";
    places.kernelEvents = false;
    LinuxDeviceEventSource source(places);
    EXPECT_FALSE(source.Start([](DeviceEvent) {}));
}

}  // namespace
