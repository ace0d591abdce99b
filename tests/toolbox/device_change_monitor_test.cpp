// Device changes: a changed simulated machine file, a changed mount table and kernel device
// events, each told as volume arrivals and removals or as device-node changes.
#include "toolbox/device_change_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/sim_fixture.h"

namespace {

using toolbox::DeviceChangeMonitor;
using toolbox::DeviceChangeSources;

// Long enough for a file watcher on a loaded machine; the waits end as soon as the signal comes.
constexpr int kSignalWaitMs = 10000;

// Signal waits and file watching need an application object. An instance made elsewhere in the
// test process is reused, because Qt allows one at a time. The arguments are static since the
// application keeps referring to them, and the object is left alive until the process ends.
QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "device_change_monitor_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return app;
}

// The spies record from the moment they are made, so they must be built before the monitor is
// started or given a message.
struct Spies {
    explicit Spies(DeviceChangeMonitor& monitor)
        : arrived(&monitor, &DeviceChangeMonitor::volumeArrived),
          removed(&monitor, &DeviceChangeMonitor::volumeRemoved),
          nodes(&monitor, &DeviceChangeMonitor::deviceNodesChanged),
          failed(&monitor, &DeviceChangeMonitor::machineReloadFailed) {}
    QSignalSpy arrived, removed, nodes, failed;
};

// ---- Kernel device events

QByteArray Uevent(std::initializer_list<const char*> fields) {
    QByteArray message;
    // Every field, the last included, ends with a zero byte, as in a message from the kernel. The
    // text and its zero are appended separately because appending a C string stops before its
    // terminator.
    for (const char* field : fields) {
        message.append(field);
        message.append('\0');
    }
    return message;
}

// The first field is a header of the form action@path, and KEY=VALUE fields follow. Values without
// a member of their own, such as SEQNUM, are reached through the properties.
TEST(KernelDeviceEvents, MessageIsReadIntoActionPathSubsystemAndType) {
    const auto event = toolbox::ParseKernelDeviceEvent(
        Uevent({"add@/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/"
                "6:0:0:0/block/sdb",
                "ACTION=add",
                "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/"
                "6:0:0:0/block/sdb",
                "SUBSYSTEM=block", "MAJOR=8", "MINOR=16", "DEVNAME=sdb", "DEVTYPE=disk",
                "DISKSEQ=12", "SEQNUM=4711"}));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->action, "add");
    EXPECT_EQ(event->devicePath,
              "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/"
              "block/sdb");
    EXPECT_EQ(event->subsystem, "block");
    EXPECT_EQ(event->deviceType, "disk");
    EXPECT_EQ(event->properties.value("DEVNAME"), "sdb");
    EXPECT_EQ(event->properties.value("SEQNUM"), "4711");
}

TEST(KernelDeviceEvents, OnlyDisksPartitionsUsbDevicesAndNewMediaChangeTheDeviceNodes) {
    struct Case {
        const char* name;
        QByteArray message;
        bool nodeChange;
    };
    // Neighbouring rows differ in the detail that decides. A change of a disk counts with
    // DISK_MEDIA_CHANGE=1 and does not without it. Plugging in one USB device also announces its
    // interfaces, and only the usb_device event counts, so the plug is not told twice. For block
    // devices adding and removing count, while binding to a driver does not.
    const std::vector<Case> cases = {
        {"disk added",
         Uevent({"add@/devices/x/block/sdb", "ACTION=add", "DEVPATH=/devices/x/block/sdb",
                 "SUBSYSTEM=block", "DEVTYPE=disk"}),
         true},
        {"partition removed",
         Uevent({"remove@/devices/x/block/sdb/sdb1", "ACTION=remove",
                 "DEVPATH=/devices/x/block/sdb/sdb1", "SUBSYSTEM=block", "DEVTYPE=partition"}),
         true},
        {"usb device plugged in",
         Uevent({"add@/devices/u/2-1", "ACTION=add", "DEVPATH=/devices/u/2-1", "SUBSYSTEM=usb",
                 "DEVTYPE=usb_device"}),
         true},
        {"usb interface of it",
         Uevent({"add@/devices/u/2-1/2-1:1.0", "ACTION=add", "DEVPATH=/devices/u/2-1/2-1:1.0",
                 "SUBSYSTEM=usb", "DEVTYPE=usb_interface"}),
         false},
        {"media inserted in a card reader",
         Uevent({"change@/devices/x/block/sdc", "ACTION=change", "DEVPATH=/devices/x/block/sdc",
                 "SUBSYSTEM=block", "DEVTYPE=disk", "DISK_MEDIA_CHANGE=1"}),
         true},
        {"other change of a disk",
         Uevent({"change@/devices/x/block/sda", "ACTION=change", "DEVPATH=/devices/x/block/sda",
                 "SUBSYSTEM=block", "DEVTYPE=disk"}),
         false},
        {"network interface",
         Uevent({"add@/devices/virtual/net/veth0", "ACTION=add",
                 "DEVPATH=/devices/virtual/net/veth0", "SUBSYSTEM=net"}),
         false},
        {"input device removed",
         Uevent({"remove@/devices/i/input9", "ACTION=remove", "DEVPATH=/devices/i/input9",
                 "SUBSYSTEM=input"}),
         false},
        {"disk bound to a driver",
         Uevent({"bind@/devices/x/block/sdb", "ACTION=bind", "DEVPATH=/devices/x/block/sdb",
                 "SUBSYSTEM=block"}),
         false},
    };
    for (const Case& c : cases) {
        const auto event = toolbox::ParseKernelDeviceEvent(c.message);
        // Every message must parse, even those expected to be ignored, so a false below comes from
        // the classification and not from an unreadable message.
        ASSERT_TRUE(event.has_value()) << c.name;
        EXPECT_EQ(toolbox::IsDeviceNodeChange(*event), c.nodeChange) << c.name;
    }
}

// The four inputs are a header without an @, an empty message, a header without an action and one
// without a path. The libudev one carries a sound ACTION and SUBSYSTEM, so it is the header that
// rules it out.
TEST(KernelDeviceEvents, WhatIsNotAKernelMessageIsNotRead) {
    EXPECT_FALSE(
        toolbox::ParseKernelDeviceEvent(Uevent({"libudev", "ACTION=add", "SUBSYSTEM=block"})));
    EXPECT_FALSE(toolbox::ParseKernelDeviceEvent(QByteArray()));
    EXPECT_FALSE(toolbox::ParseKernelDeviceEvent(Uevent({"@/devices/x"})));
    EXPECT_FALSE(toolbox::ParseKernelDeviceEvent(Uevent({"add@"})));
}

TEST(KernelDeviceEvents, MonitorTellsADiskAddedAsADeviceNodeChangeOnly) {
    App();
    // The monitor is not started, so the messages handed to it below are its one source and the
    // counts are exact.
    DeviceChangeMonitor monitor(DeviceChangeSources{});
    Spies spies(monitor);
    monitor.HandleKernelMessage(
        Uevent({"add@/devices/x/block/sdb", "ACTION=add", "DEVPATH=/devices/x/block/sdb",
                "SUBSYSTEM=block", "DEVTYPE=disk"}));
    monitor.HandleKernelMessage(
        Uevent({"add@/devices/virtual/net/veth0", "ACTION=add", "SUBSYSTEM=net"}));
    // Two messages but one signal: the disk counts, the network interface does not. The volume
    // counts stay at zero because an added disk does not yet mean a mounted file system.
    EXPECT_EQ(spies.nodes.count(), 1);
    EXPECT_EQ(spies.arrived.count(), 0);
    EXPECT_EQ(spies.removed.count(), 0);
}

// ---- Mount table

const char kRootOnly[] =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8000000k\n";
// Each table text ends with a newline, so the pieces can be joined into one table. The second
// number, 22, names the root mount as parent.
const char kStickMounted[] =
    "40 22 8:17 / /media/alice/STICK rw,nosuid,nodev shared:20 - vfat /dev/sdb1 rw\n";
// Major number 0 marks a file system without a block device behind it, as with proc and devtmpfs
// in the root table.
const char kTmpfsMounted[] = "41 22 0:50 / /mnt/scratch rw shared:21 - tmpfs tmpfs rw\n";

TEST(MountTable, LetteredVolumesAreTheBlockDeviceMountsOnly) {
    const QStringList volumes =
        toolbox::LetteredVolumesOf(QByteArray(kRootOnly) + kStickMounted + kTmpfsMounted);
    // An entry is the source, the device number and the mount point. The root line, with 8:2,
    // mounted on / from /dev/sda2, becomes "/dev/sda2 8:2 /". The lines with 0:21, 0:5 and 0:50
    // are dropped.
    EXPECT_EQ(volumes, (QStringList{"/dev/sda2 8:2 /", "/dev/sdb1 8:17 /media/alice/STICK"}));
}

class MountTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(temp.isValid());
        path = temp.path() + "/mountinfo";
        // The table is written before Start, so the root volume belongs to the starting point and
        // is not counted as an arrival.
        Write(kRootOnly);
        DeviceChangeSources sources;
        sources.mountTable = path;
        // Without this, devices plugged into the machine running the test could add node changes
        // to the counts.
        sources.kernelEvents = false;
        monitor = std::make_unique<DeviceChangeMonitor>(sources);
        spies = std::make_unique<Spies>(*monitor);
        ASSERT_TRUE(monitor->Start());
    }

    void Write(const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file's destructor flushes and closes it, so the text is on disk when Write returns.
        file.write(text);
    }

    QTemporaryDir temp;
    QString path;
    // Members are destroyed in reverse order: the spies, then the monitor, then the folder with
    // the watched file.
    std::unique_ptr<DeviceChangeMonitor> monitor;
    std::unique_ptr<Spies> spies;
};

TEST_F(MountTableTest, MountedStickIsAVolumeArrivalAndItsUnmountARemoval) {
    Write(QByteArray(kRootOnly) + kStickMounted);
    // The wait runs the event loop, so this goes through the real file watching and not through a
    // direct call.
    ASSERT_TRUE(spies->arrived.wait(kSignalWaitMs));
    EXPECT_EQ(spies->removed.count(), 0);

    Write(kRootOnly);
    ASSERT_TRUE(spies->removed.wait(kSignalWaitMs));
    // Still one: the unmount must not bring a second arrival.
    EXPECT_EQ(spies->arrived.count(), 1);
    EXPECT_EQ(spies->nodes.count(), 0);
}

TEST_F(MountTableTest, MountOfSomethingThatIsNoVolumeChangesNothing) {
    Write(QByteArray(kRootOnly) + kTmpfsMounted);
    // No signal is expected, so there is nothing to wait for. Calling the check directly makes the
    // zero counts mean that the table was read and found equal, not that the watcher was slow.
    monitor->CheckMountTable();
    EXPECT_EQ(spies->arrived.count(), 0);
    EXPECT_EQ(spies->removed.count(), 0);
}

// The mount point is part of a volume's entry, so the same 8:17 device at a new place is one entry
// gone and one new. The two arrivals are the first mount and the move; the one removal is the
// move.
TEST_F(MountTableTest, VolumeMovedToAnotherMountPointLeavesAndArrives) {
    Write(QByteArray(kRootOnly) + kStickMounted);
    monitor->CheckMountTable();
    Write(QByteArray(kRootOnly) +
          "40 22 8:17 / /mnt/stick rw,nosuid,nodev shared:20 - vfat /dev/sdb1 rw\n");
    monitor->CheckMountTable();
    EXPECT_EQ(spies->arrived.count(), 2);
    EXPECT_EQ(spies->removed.count(), 1);
}

TEST(MountTableSource, MountTableOfThisMachineCanBeWatched) {
    // Only reads the mount table and listens for kernel events; nothing is mounted or opened.
    App();
    // An empty environment selects the real sources. No signal is counted, because the machine may
    // change while the test runs.
    DeviceChangeMonitor monitor(DeviceChangeSources::FromEnvironment(QProcessEnvironment()));
    EXPECT_TRUE(monitor.Start());
    monitor.Stop();
}

TEST(MountTableSource, MissingMountTableCannotBeWatched) {
    App();
    DeviceChangeSources sources;
    sources.mountTable = "/nonexistent/tarvolin/mountinfo";
    // With kernel events off, the false from Start can only be due to the mount table.
    sources.kernelEvents = false;
    DeviceChangeMonitor monitor(sources);
    EXPECT_FALSE(monitor.Start());
}

// ---- Simulated machine

const char kOneDiskOneVolume[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } } ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";
// Compared with the starting file, volume E is new and the disks are the same.
const char kVolumeAdded[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } } ],
  "volumes": [ { "letter": "C", "disk": 0 }, { "letter": "E", "disk": 0 } ]
})";
// A second disk without a volume on it, so the volume list stays as it was.
const char kDiskAdded[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } },
             { "number": 1, "drive": { "kind": "other", "model": "NORWELL ND500A1",
                                        "serial": "NW1" } } ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";
// A second disk together with volume E on it, as when a USB stick is plugged in.
const char kDiskAndVolumeAdded[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1" } },
             { "number": 1, "bus": "usb", "drive": { "model": "KORVANE SSD 64GB",
                                                       "serial": "KV2" } } ],
  "volumes": [ { "letter": "C", "disk": 0 }, { "letter": "E", "disk": 1 } ]
})";
// The same disk and volume as at the start; only a value inside the drive differs.
const char kSmartChanged[] = R"({
  "disks": [ { "number": 0, "drive": { "model": "KORVANE SSD 128GB", "serial": "KV1",
                                        "vendor": { "reservedSpace": 90 } } } ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";

class SimulatedMachineChangeTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        App();
        ASSERT_NE(UseMachineText(kOneDiskOneVolume), nullptr);
        // The path is put together here from the name the fixture is taken to use, and the check
        // below stops the test if no such file was written. Otherwise the monitor would watch the
        // wrong place.
        machineFile = Temp().Path() + "/machine.json";
        ASSERT_TRUE(QFile::exists(QString::fromStdString(machineFile)));
        DeviceChangeSources sources;
        sources.machineFile = QString::fromStdString(machineFile);
        monitor = std::make_unique<DeviceChangeMonitor>(sources);
        spies = std::make_unique<Spies>(*monitor);
        ASSERT_TRUE(monitor->Start());
    }

    void TearDown() override {
        // The spies go before the monitor they listen to, and the monitor before the base class
        // cleans up. Members would otherwise be destroyed only after TearDown, with the monitor
        // still watching meanwhile.
        spies.reset();
        monitor.reset();
        SimMachineFixture::TearDown();
    }

    void Change(const char* json) { Temp().Write("machine.json", json); }

    // Null when the active backend is not a simulated machine. A reload can install another
    // object, so ask again after each change and do not keep the pointer for use.
    static platform::sim::SimMachine* Active() {
        return dynamic_cast<platform::sim::SimMachine*>(&platform::ActiveBackend());
    }

    std::string machineFile;
    std::unique_ptr<DeviceChangeMonitor> monitor;
    std::unique_ptr<Spies> spies;
};

TEST_F(SimulatedMachineChangeTest, VolumeAddedToTheFileIsAVolumeArrivalOnly) {
    Change(kVolumeAdded);
    ASSERT_TRUE(spies->arrived.wait(kSignalWaitMs));
    EXPECT_EQ(spies->removed.count(), 0);
    EXPECT_EQ(spies->nodes.count(), 0);
    ASSERT_NE(Active(), nullptr);
    // By the time the signal has been seen, the new machine is already the active one, so a
    // receiver can read the new volumes at once.
    EXPECT_EQ(Active()->VolumeRoots(), (std::vector<std::string>{"C:\\", "E:\\"}));
}

TEST_F(SimulatedMachineChangeTest, VolumeTakenFromTheFileIsAVolumeRemovalOnly) {
    Change(kVolumeAdded);
    ASSERT_TRUE(spies->arrived.wait(kSignalWaitMs));
    // Going back to the starting text takes E away again. The arrival count of one below shows
    // that C, present throughout, was not announced anew.
    Change(kOneDiskOneVolume);
    ASSERT_TRUE(spies->removed.wait(kSignalWaitMs));
    EXPECT_EQ(spies->arrived.count(), 1);
    EXPECT_EQ(spies->nodes.count(), 0);
    EXPECT_EQ(Active()->VolumeRoots(), (std::vector<std::string>{"C:\\"}));
}

TEST_F(SimulatedMachineChangeTest, DiskAddedWithoutAVolumeIsADeviceNodeChangeOnly) {
    Change(kDiskAdded);
    ASSERT_TRUE(spies->nodes.wait(kSignalWaitMs));
    EXPECT_EQ(spies->arrived.count(), 0);
    EXPECT_EQ(spies->removed.count(), 0);
    ASSERT_NE(Active(), nullptr);
    EXPECT_EQ(Active()->DiskCount(), 2u);
}

TEST_F(SimulatedMachineChangeTest, DiskRemovedWithoutAVolumeIsADeviceNodeChangeOnly) {
    Change(kDiskAdded);
    // Reloading directly, without running the event loop in between, keeps the counts exact: one
    // node change for the disk added and a second for the disk removed.
    monitor->ReloadMachine();
    ASSERT_EQ(spies->nodes.count(), 1);
    Change(kOneDiskOneVolume);
    monitor->ReloadMachine();
    EXPECT_EQ(spies->nodes.count(), 2);
    EXPECT_EQ(spies->arrived.count(), 0);
    EXPECT_EQ(spies->removed.count(), 0);
    EXPECT_EQ(Active()->DiskCount(), 1u);
}

// The order lets a receiver know the disk before its volume arrives, and lose the volume before
// its disk goes. The handlers run while the reload is under way, so they note the true sequence
// across the three signals.
TEST_F(SimulatedMachineChangeTest, UsbDiskWithAVolumeIsANodeChangeAndThenAVolumeArrival) {
    std::vector<const char*> order;
    QObject::connect(monitor.get(), &DeviceChangeMonitor::deviceNodesChanged,
                     [&] { order.push_back("nodes"); });
    QObject::connect(monitor.get(), &DeviceChangeMonitor::volumeArrived,
                     [&] { order.push_back("arrived"); });
    QObject::connect(monitor.get(), &DeviceChangeMonitor::volumeRemoved,
                     [&] { order.push_back("removed"); });
    Change(kDiskAndVolumeAdded);
    monitor->ReloadMachine();
    EXPECT_EQ(order, (std::vector<const char*>{"nodes", "arrived"}));

    // Cleared so that the second comparison covers the removal alone.
    order.clear();
    Change(kOneDiskOneVolume);
    monitor->ReloadMachine();
    EXPECT_EQ(order, (std::vector<const char*>{"removed", "nodes"}));
}

TEST_F(SimulatedMachineChangeTest, ChangeOfADrivesValuesInstallsTheMachineWithoutASignal) {
    // Kept for comparing addresses only; after a reload the object it points to may be gone.
    platform::sim::SimMachine* before = Active();
    Change(kSmartChanged);
    monitor->ReloadMachine();
    EXPECT_NE(Active(), before);
    // Counts cannot be negative, so a sum of zero means that none of the three signals was sent.
    EXPECT_EQ(spies->arrived.count() + spies->removed.count() + spies->nodes.count(), 0);
}

TEST_F(SimulatedMachineChangeTest, UnchangedFileIsNotLoadedAgain) {
    platform::sim::SimMachine* before = Active();
    // The same text is written again, so the file is touched but its content is equal. The
    // unchanged address below shows that the content decides, which also makes a late watcher
    // notice after a direct reload harmless.
    Change(kOneDiskOneVolume);
    monitor->ReloadMachine();
    EXPECT_EQ(Active(), before);
}

TEST_F(SimulatedMachineChangeTest, FileThatCannotBeLoadedKeepsTheMachineAndSaysWhy) {
    platform::sim::SimMachine* before = Active();
    // The text is well-formed JSON with a string where the disk number belongs, so it is refused
    // for its content.
    Change(R"({ "disks": [ { "number": "zero" } ] })");
    monitor->ReloadMachine();
    ASSERT_EQ(spies->failed.count(), 1);
    // The signal's first argument is the message, and it must name the file.
    EXPECT_TRUE(spies->failed.first().first().toString().contains("machine.json"));
    EXPECT_EQ(Active(), before);
    EXPECT_EQ(spies->arrived.count() + spies->removed.count() + spies->nodes.count(), 0);

    // Mended, the file is compared with the machine in use, not with the broken text.
    Change(kVolumeAdded);
    monitor->ReloadMachine();
    EXPECT_EQ(spies->arrived.count(), 1);
}

// Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does here,
// so a reload that simply opened the path would hang the test instead of failing.
TEST_F(SimulatedMachineChangeTest, FileReplacedByAFifoIsRefusedWithoutWaitingForAWriter) {
    platform::sim::SimMachine* before = Active();
    // mkfifo fails on a path that exists, so the regular file has to go first.
    ASSERT_EQ(std::remove(machineFile.c_str()), 0);
    ASSERT_EQ(::mkfifo(machineFile.c_str(), 0600), 0);
    monitor->ReloadMachine();
    ASSERT_EQ(spies->failed.count(), 1);
    EXPECT_EQ(spies->failed.first().first().toString().toStdString(),
              machineFile + ": cannot read the file: it is not a regular file");
    EXPECT_EQ(Active(), before);
}

// Many programs save by writing a new file and renaming it over the old one. A watch tied to the
// old file would then be lost.
TEST_F(SimulatedMachineChangeTest, FileReplacedByRenamingIsStillFollowed) {
    // Beside the machine file, because rename cannot cross from one file system to another.
    const QString replacement = QString::fromStdString(Temp().Path()) + "/machine.json.new";
    {
        // The inner block closes the file before the rename, so the complete text appears under
        // the watched name in one step.
        QFile file(replacement);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kVolumeAdded);
    }
    ASSERT_EQ(std::rename(replacement.toLocal8Bit().constData(), machineFile.c_str()), 0);
    ASSERT_TRUE(spies->arrived.wait(kSignalWaitMs));

    // The second change is made in place on the renamed file, which shows that the watch was taken
    // up again and did not just report the replacement.
    Change(kOneDiskOneVolume);
    ASSERT_TRUE(spies->removed.wait(kSignalWaitMs));
}

TEST(SimulatedMachineSource, MachineVariableChoosesTheMachineFileOverTheRealMachine) {
    // The variable is set in an environment object and not in the process, so other tests are not
    // affected. No monitor is started, so the named file need not exist.
    QProcessEnvironment environment;
    environment.insert("TARVOLIN_MACHINE", "/tmp/some/machine.json");
    const DeviceChangeSources sim = DeviceChangeSources::FromEnvironment(environment);
    EXPECT_EQ(sim.machineFile, "/tmp/some/machine.json");
    const DeviceChangeSources real = DeviceChangeSources::FromEnvironment(QProcessEnvironment());
    // An empty machine file name stands for the real machine, which is followed through its mount
    // table and kernel events.
    EXPECT_TRUE(real.machineFile.isEmpty());
    EXPECT_EQ(real.mountTable, "/proc/self/mountinfo");
    EXPECT_TRUE(real.kernelEvents);
}

}  // namespace
