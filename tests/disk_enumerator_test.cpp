// The drive scan end to end on simulated machines: the drive list of the discovery machine with
// its bus names, titles, product codes, route flags and order, the USB bridge's port text, the
// firmware filter, machines without disks or without a device tree, and repeated scans.
#include "disklib/discovery/disk_enumerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disklib/drive/drive_route.h"
#include "disklib/program_folders.h"
#include "tests/support/fake_backend.h"
#include "tests/support/sim_fixture.h"

namespace {

// Runs the drive scan against simulated machines and compares the records it returns with expected
// rows. A test first installs a machine with UseMachine or UseMachineText, then constructs a
// DiskEnumerator, because the constructor already reads the system's facts, and then scans. The
// fixture points the program folder at its temporary directory, which is where the enumerator
// opens its event log. Tests that look just at the records use ScanAll; those that check flags,
// the tree or repeated scans keep an enumerator of their own.
class DiskEnumeratorTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override { SetProgramFolderOverride(Temp().Path()); }
    void TearDown() override {
        // Undone in the reverse order of the set-up: the override first, then the base fixture.
        // The base version has to be called by name, since gtest runs just the most derived
        // TearDown.
        SetProgramFolderOverride("");
        SimMachineFixture::TearDown();
    }

    // One scan as both programs run it: the filter cleared first.
    std::vector<_HARD_DRIVE> ScanAll() {
        // A new enumerator per call, so nothing carries over from an earlier scan. The records are
        // returned by value and outlive it.
        DiskEnumerator enumerator;
        enumerator.DisableFirmwareFilter();
        std::vector<_HARD_DRIVE> drives;
        // EXPECT and not ASSERT: the fatal macros return without a value and so do not compile in
        // a function that returns a vector.
        EXPECT_TRUE(enumerator.Scan(drives));
        return drives;
    }
};

// One expected record. Rows are compared with the scan result by index, so their order is part of
// what is tested.
struct ListedDrive {
    const char* addressText;
    const char* busText;
    const char* displayTitle;
    // In these rows 13 goes with a W1P firmware text, 50 with a W1X text and 255 with a drive
    // whose firmware is not recognised.
    int productCode;
    // At most one flag is set in a row: the bridge flag for SAS and USB, the SCSI flag for SCSI,
    // the RAID flag for RAID. ATA and RAID-Intel rows set none.
    int bridgeFlag, scsiFlag, raidFlag;
};

// The discovery machine as the probe's rules list it. Disk 12 (unknown bus type), 11 (a card
// with removable media), 15 (a second node of disk 1's path) and 17 (a DiskDrive node of the
// "vhdmp" service) are absent. On Windows 8 the AHCI driver names its disks "SCSI\...": with an
// HDC parent and no "VEN_ATA" in the id they are "SAS", so their commands go as SAT.
const ListedDrive kDiscoveryList[] = {
    {"0-0-0-0", "SAS", "SAS  [AHCI/P0] KORVANE SSD 256GB W1X00100", 50, 1, 0, 0},
    // Intel RAID: its address answers with a zero length field; equal keys keep walk order.
    {"0-0-0-0", "RAID-Intel", "RAID [----/--] KORVANE SSD 256GB W1P00100", 13, 0, 0, 0},
    {"0-1-0-0", "SAS", "SAS  [AHCI/P1] NORWELL ND500A1 2B6QCXP7", 255, 1, 0, 0},
    // Its descriptor query fails: no bus name but the HDC rule's.
    {"0-3-0-0", "SAS", "SAS  [AHCI/P3] NORWELL ND250A1 2B6QCXP7", 255, 1, 0, 0},
    {"0-6-0-0", "SAS", "SAS  [AHCI/P5] GENERIC SD 8GB 1.00", 255, 1, 0, 0},
    {"1-0-0-0", "ATA", "ATA  [01F0/A0] OLDWARE OW40P 3.AAE", 255, 0, 0, 0},
    {"1-1-2-3", "USB", "USB  [----/--] KORVANE SSD 128GB W1P00100", 13, 1, 0, 0},
    {"2-0-0-0", "ATA", "ATA  [0170/B0] KORVANE SSD 64GB W1P00100", 13, 0, 0, 0},
    {"3-1-0-0", "SCSI", "SCSI [----/--] KORVANE SSD 128GB W1X00100", 50, 0, 1, 0},
    {"4-2-0-0", "RAID", "RAID [----/--] KORVANE SSD 512GB W1X00100", 50, 0, 0, 1},
    {"7-0-0-0", "ATA", "ATA  [E0F0/A0] OLDWARE OW80P 3.AAE", 255, 0, 0, 0},
    {"8-0-0-0", "ATA", "ATA  [E0F0/B0] OLDWARE OW80P 3.AAE", 255, 0, 0, 0},
    {"9-0-0-0", "ATA", "ATA  [D0D8/A0] OLDWARE OW120P 3.AAE", 255, 0, 0, 0},
    {"9-9-9-9", "SAS", "SAS  [----/--] KORVANE SSD 256GB W1X00100", 50, 1, 0, 0},
};

TEST_F(DiskEnumeratorTest, ConstructionTakesTheSystemRootTheWindowsFactsAndItsStartFlags) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    // No scan follows, so the values checked below come from the constructor. The machine has to
    // be installed before this line.
    DiskEnumerator enumerator;
    EXPECT_EQ(enumerator.systemRoot, "C:\\");
    EXPECT_EQ(enumerator.windowsRelease, 13);
    EXPECT_EQ(enumerator.osArchitecture, "x64");
    EXPECT_FALSE(enumerator.osName.empty());
    // rfind with position 0 can match at index 0 only, which makes this a "starts with" test. An
    // empty name would match trivially, hence the check before it.
    EXPECT_EQ(enumerator.osFullName.rfind(enumerator.osName, 0), 0u);
    EXPECT_EQ(enumerator.osFullName.substr(enumerator.osFullName.size() - 5), "(x64)");
    EXPECT_EQ(enumerator.sortByAddress, 1);
    // Set from the start: a scan leaves out drives with code 255 until DisableFirmwareFilter
    // clears the flag, which is why ScanAll calls it first.
    EXPECT_EQ(enumerator.dropUnrecognised, 1);
    EXPECT_EQ(enumerator.skipRemovable, 1);
    EXPECT_EQ(enumerator.skipUsbDisks, 0);
    EXPECT_NE(enumerator.usbDevice, nullptr);
    EXPECT_NE(enumerator.diskDevice, nullptr);
    EXPECT_NE(enumerator.ScanLock(), nullptr);
    EXPECT_EQ(enumerator.classImageList.cbSize, 12u);
    EXPECT_TRUE(enumerator.eventLog.IsOpen());
    EXPECT_EQ(enumerator.eventLog.FilePath(), Temp().Path() + "/Log/DevEventLog.log");
}

// A machine whose Windows folder the system does not give.
class WindowsFolderBackend : public testsupport::FakeBackend {
  public:
    // The parameter has the member's name. In the initializer the outer "folder" is the member and
    // the inner one the parameter, which is moved from.
    explicit WindowsFolderBackend(std::string folder) : folder(std::move(folder)) {}
    // Fills in the Windows folder alone; the other facts keep the defaults of OsFacts.
    platform::OsFacts OperatingSystem() override {
        platform::OsFacts facts;
        facts.windowsDirectory = folder;
        return facts;
    }

  private:
    std::string folder;
};

TEST_F(DiskEnumeratorTest, TheSystemRootIsTheFirstThreeCharactersOfTheWindowsFolderElseDriveC) {
    struct Case {
        const char* windowsDirectory;
        const char* systemRoot;
    };
    // "D:\WINNT" is cut to "D:\". "E:" has two characters, too few for a root, so it gives "C:\"
    // just as an empty folder does.
    for (const Case& c : {Case{"D:\\WINNT", "D:\\"}, Case{"C:\\Windows", "C:\\"},
                          Case{"E:", "C:\\"}, Case{"", "C:\\"}}) {
        SCOPED_TRACE(c.windowsDirectory);
        testsupport::ScopedBackend installed(
            std::make_shared<WindowsFolderBackend>(c.windowsDirectory));
        // Declared after the installed backend and therefore destroyed before it, so the
        // enumerator's whole life falls within the time its backend is in place.
        DiskEnumerator enumerator;
        EXPECT_EQ(enumerator.systemRoot, c.systemRoot);
    }
}

TEST_F(DiskEnumeratorTest, TheDiscoveryMachineIsListedByAddressWithBusTitleCodeAndRoute) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    const std::vector<_HARD_DRIVE> drives = ScanAll();
    // Fatal on a mismatch, because the loop indexes the table with the position in the scan
    // result.
    ASSERT_EQ(drives.size(), std::size(kDiscoveryList));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const ListedDrive& expected = kDiscoveryList[i];
        const _HARD_DRIVE& drive = drives[i];
        SCOPED_TRACE(expected.displayTitle);
        EXPECT_EQ(drive.addressText, expected.addressText);
        EXPECT_EQ(drive.busText, expected.busText);
        EXPECT_EQ(drive.displayTitle, expected.displayTitle);
        EXPECT_EQ(drive.productCode, expected.productCode);
        // The route is built from the finished record, so its flags show what later commands to
        // this drive will use. The path must come through unchanged.
        const DriveRoute route = MakeDriveRoute(drive, 60, false);
        EXPECT_EQ(route.bridgeFlag, expected.bridgeFlag);
        EXPECT_EQ(route.scsiFlag, expected.scsiFlag);
        EXPECT_EQ(route.raidFlag, expected.raidFlag);
        EXPECT_EQ(route.devicePath, drive.devicePath);
        EXPECT_EQ(drive.windowsRelease, 13);
    }
}

TEST_F(DiskEnumeratorTest, EveryListedDriveIsTheDiskItsPathOpens) {
    platform::sim::SimMachine* machine = UseMachine("discovery");
    ASSERT_NE(machine, nullptr);
    // Row i of kDiscoveryList is disk diskOfRow[i] of the machine. Rows 0 and 1 share the address
    // 0-0-0-0 and are disks 0 and 9, so this table pins the order of equal keys. Of the 18 disks
    // numbered 0 to 17, numbers 11, 12, 15 and 17 are missing here because they are not listed.
    const int diskOfRow[] = {0, 9, 1, 14, 16, 2, 10, 3, 7, 8, 4, 5, 6, 13};
    const std::vector<_HARD_DRIVE> drives = ScanAll();
    ASSERT_EQ(drives.size(), std::size(diskOfRow));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(drives[i].displayTitle);
        EXPECT_EQ(drives[i].devicePath, machine->Tree().DiskInterfacePath(diskOfRow[i]));
        EXPECT_EQ(drives[i].physicalDrivePath,
                  "\\\\.\\PhysicalDrive" + std::to_string(diskOfRow[i]));
    }
}

TEST_F(DiskEnumeratorTest, TheBrandsDrivesCarryTheirEepromFactsAndOtherDrivesNone) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    for (const _HARD_DRIVE& drive : ScanAll()) {
        SCOPED_TRACE(drive.displayTitle);
        // Code 255 means no recognised firmware text, and then no EEPROM is read: the firmware
        // text holds "NA", while the three EEPROM values stay empty.
        if (drive.productCode == 255) {
            EXPECT_EQ(drive.vuFirmware, "NA");
            EXPECT_EQ(drive.eepromSerial, "");
            EXPECT_EQ(drive.pcbaNumber, "");
            EXPECT_EQ(drive.eepromWwn, "");
        } else {
            EXPECT_EQ(drive.vuFirmware, drive.firmwareRevision);
            // The identified serial keeps the blanks that pad the 20 characters of the ATA serial
            // field; the EEPROM copy has none. An 18-character serial thus differs by two blanks.
            EXPECT_EQ(drive.eepromSerial + "  ", drive.serialNumber);
            EXPECT_EQ(drive.pcbaNumber, "PCBA-" + drive.eepromSerial);
            EXPECT_EQ(drive.eepromWwn, "5002538100000001");
        }
    }
}

// The vendor query of the firmware text (command block 0Ah 07h) reached the drive.
bool SentFirmwareQuery(const platform::sim::SimMachine& machine, int disk) {
    // Looks at both ways a command can arrive: as a plain ATA pass-through or as an ATA command
    // wrapped in a SCSI one. The answer therefore does not depend on the drive's route. The length
    // of the data is tested before its first two bytes are read.
    for (const platform::sim::ControlRecord& record : machine.Records(disk)) {
        const auto& ata = record.ata ? record.ata : record.satAta;
        if (ata && ata->current[platform::kCommand] == 0xFF &&
            ata->current[platform::kFeatures] == 0xFC && record.dataOut.size() >= 2 &&
            record.dataOut[0] == 0x0A && record.dataOut[1] == 0x07)
            return true;
    }
    return false;
}

// The brand's solid-state drives are asked; the other makers' rotating disks are not, whatever
// route reaches them.
TEST_F(DiskEnumeratorTest, TheVendorQueryReachesOnlyTheDrivesTheRulesName) {
    platform::sim::SimMachine* machine = UseMachine("discovery");
    ASSERT_NE(machine, nullptr);
    // The returned list is not needed; the scan is run for the commands it leaves in the machine's
    // records.
    ScanAll();
    // These seven are the disks behind the rows with code 13 or 50. The eleven below are the seven
    // rows with code 255 and the four disks that are not listed, so the two loops cover the 18
    // disks without overlap.
    for (const int disk : {0, 3, 7, 8, 9, 10, 13})
        EXPECT_TRUE(SentFirmwareQuery(*machine, disk)) << disk;
    for (const int disk : {1, 2, 4, 5, 6, 11, 12, 14, 15, 16, 17})
        EXPECT_FALSE(SentFirmwareQuery(*machine, disk)) << disk;
}

TEST_F(DiskEnumeratorTest, OnlyTheDiskWithTheSystemVolumeIsTheSystemDisk) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    const std::vector<_HARD_DRIVE> drives = ScanAll();
    ASSERT_EQ(drives.size(), std::size(kDiscoveryList));
    for (const _HARD_DRIVE& drive : drives) {
        SCOPED_TRACE(drive.displayTitle);
        // The simulated Windows folder is on C:, and disk 0 holds that volume. Having a volume is
        // not enough: disks 1 and 10 carry D: and E: and must still report 0.
        const bool systemDisk = drive.physicalDrivePath == "\\\\.\\PhysicalDrive0";
        EXPECT_EQ(drive.systemDisk, systemDisk ? 1 : 0);
        if (drive.physicalDrivePath == "\\\\.\\PhysicalDrive0")
            EXPECT_EQ(drive.driveRoots, std::vector<std::string>{"C:\\"});
        else if (drive.physicalDrivePath == "\\\\.\\PhysicalDrive1")
            EXPECT_EQ(drive.driveRoots, std::vector<std::string>{"D:\\"});
        else if (drive.physicalDrivePath == "\\\\.\\PhysicalDrive10")
            EXPECT_EQ(drive.driveRoots, std::vector<std::string>{"E:\\"});
        else
            EXPECT_TRUE(drive.driveRoots.empty());
    }
}

TEST_F(DiskEnumeratorTest, ADiskInAUsbEnclosureTakesThePortPathOfItsBridge) {
    // The README's demo machine: its enclosure sits on port 2 of the root hub.
    ASSERT_NE(UseMachine("../../resources/demo-machine"), nullptr);
    const std::vector<_HARD_DRIVE> drives = ScanAll();
    ASSERT_EQ(drives.size(), 3u);
    // The enclosure comes third, after the two AHCI disks checked at the end.
    const _HARD_DRIVE& usb = drives[2];
    // This address is the bridge's USB port path, not a SCSI address, so it can have three parts;
    // the last one is port 2 of the hub.
    EXPECT_EQ(usb.addressText, "1-1-2");
    EXPECT_EQ(usb.busText, "USB");
    EXPECT_EQ(usb.displayTitle, "USB  [----/--] KORVANE SSD 128GB W1P00100");
    EXPECT_EQ(usb.monitorTitle, "1-1-2 : KORVANE SSD 128GB - W1P00100 [USB]");
    // For a disk behind USB storage the controller path ends in the USB device interface class,
    // not in the disk controller class used for an AHCI parent.
    EXPECT_EQ(usb.controllerPath,
              "\\\\?\\USB#VID_152D&PID_0578#KV12814B11E5F6A7B8#"
              "{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_EQ(usb.usbBridge.connected, 1);
    // The driver key is what ties the bridge found on the USB bus to the disk's parent node; both
    // sides must hold the same text.
    EXPECT_EQ(usb.usbBridge.driverKey, usb.parentProperties[kPropDriver].value);
    EXPECT_EQ(usb.productCode, 13);
    EXPECT_EQ(drives[0].displayTitle, "SATA [AHCI/P0] KORVANE SSD 256GB W1X00100");
    EXPECT_EQ(drives[1].displayTitle, "SATA [AHCI/P1] NORWELL ND1000A2 CC43");
}

// The USB storage node's driver key cannot be read: the disk is not taken for the root hub,
// whose key is empty too, and keeps the unread address.
TEST_F(DiskEnumeratorTest, AUsbDiskWhoseBridgeIsNotFoundHasTheUnreadAddressText) {
    ASSERT_NE(UseMachineText(R"({
      "controllers": [
        { "kind": "usb-host" }, { "kind": "usb-hub", "id": "root" },
        { "kind": "usb-storage", "id": "bridge", "parent": "root", "port": 2, "fail": ["driver"] }
      ],
      "disks": [ { "number": 0, "bus": "usb", "controller": "bridge" } ],
      "volumes": [ { "letter": "C", "disk": 0 } ]
    })"),
              nullptr);
    const std::vector<_HARD_DRIVE> drives = ScanAll();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].busText, "USB");
    // The failed lookup costs the drive its port text and nothing else: it is still listed, named
    // USB and, as the code below shows, asked for its firmware.
    EXPECT_EQ(drives[0].addressText, "9-9-9-9");
    EXPECT_EQ(drives[0].usbBridge.connected, 0);
    EXPECT_EQ(drives[0].productCode, 50);
}

TEST_F(DiskEnumeratorTest, AMachineWithoutDisksGivesAnEmptyList) {
    ASSERT_NE(UseMachineText(R"({"volumes": [ { "letter": "C" } ]})"), nullptr);
    DiskEnumerator enumerator;
    enumerator.DisableFirmwareFilter();
    // Starts with two blank records, so the test also shows that Scan replaces the caller's list
    // instead of appending to it.
    std::vector<_HARD_DRIVE> drives(2);
    EXPECT_TRUE(enumerator.Scan(drives));
    EXPECT_TRUE(drives.empty());
    EXPECT_TRUE(enumerator.driveList.empty());
}

TEST_F(DiskEnumeratorTest, DisksOfAMachineWithoutAnyVolumeAreNotListed) {
    ASSERT_NE(UseMachineText(R"({"disks": [ {}, { "drive": { "kind": "other" } } ]})"), nullptr);
    // ScanAll expects Scan to return true, so a machine without volumes counts as a successful
    // scan with an empty result.
    EXPECT_TRUE(ScanAll().empty());
}

TEST_F(DiskEnumeratorTest, AMachineWhoseDeviceTreeCannotBeConnectedGivesAnEmptyList) {
    ASSERT_NE(UseMachineText(R"({
      "deviceTree": { "available": false },
      "disks": [ {} ], "volumes": [ { "letter": "C", "disk": 0 } ]
    })"),
              nullptr);
    DiskEnumerator enumerator;
    enumerator.DisableFirmwareFilter();
    std::vector<_HARD_DRIVE> drives;
    // The failure to connect does not show in Scan's return value. A caller sees an empty list,
    // and the reason comes out only when the walk is called directly, as below.
    EXPECT_TRUE(enumerator.Scan(drives));
    EXPECT_TRUE(drives.empty());
    EXPECT_EQ(enumerator.WalkDeviceTree(), platform::CR_MACHINE_UNAVAILABLE);
}

TEST_F(DiskEnumeratorTest, TwoScansInARowGiveEqualLists) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    DiskEnumerator enumerator;
    enumerator.DisableFirmwareFilter();
    std::vector<_HARD_DRIVE> first, second;
    ASSERT_TRUE(enumerator.Scan(first));
    // The same enumerator scans twice, so records, port texts or tree nodes left from the first
    // pass would show up as a difference.
    ASSERT_TRUE(enumerator.Scan(second));
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(first[i].displayTitle);
        EXPECT_EQ(first[i].devicePath, second[i].devicePath);
        EXPECT_EQ(first[i].addressText, second[i].addressText);
        EXPECT_EQ(first[i].displayTitle, second[i].displayTitle);
        EXPECT_EQ(first[i].monitorTitle, second[i].monitorTitle);
        EXPECT_EQ(first[i].productCode, second[i].productCode);
        EXPECT_EQ(first[i].eepromSerial, second[i].eepromSerial);
        EXPECT_EQ(first[i].driveRoots, second[i].driveRoots);
        EXPECT_EQ(first[i].commandPort, second[i].commandPort);
        EXPECT_EQ(first[i].usbBridge.driverKey, second[i].usbBridge.driverKey);
    }
}

TEST_F(DiskEnumeratorTest, EveryScanAsksForAReenumerationAndGoesOnWhenItFails) {
    platform::sim::SimMachine* machine = UseMachine("discovery");
    ASSERT_NE(machine, nullptr);
    DiskEnumerator enumerator;
    enumerator.DisableFirmwareFilter();
    std::vector<_HARD_DRIVE> drives;
    // Read after construction, so the difference below counts the requests of this one scan.
    const int before = machine->ReenumerateCount();
    ASSERT_TRUE(enumerator.Scan(drives));
    EXPECT_EQ(machine->ReenumerateCount(), before + 1);
    EXPECT_TRUE(enumerator.ReenumerateDevices());

    machine->SetReenumerateFails(true);
    EXPECT_FALSE(enumerator.ReenumerateDevices());
    // The failed request is not passed on: the scan goes on with the tree as it stands and lists
    // the full 14 drives.
    ASSERT_TRUE(enumerator.Scan(drives));
    EXPECT_EQ(drives.size(), std::size(kDiscoveryList));
}

// Until the filter is cleared, drives whose firmware text gives no product code are left out.
TEST_F(DiskEnumeratorTest, TheFirmwareFilterKeepsOnlyRecognisedDrivesUntilItIsDisabled) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    DiskEnumerator enumerator;
    std::vector<_HARD_DRIVE> drives;
    ASSERT_TRUE(enumerator.Scan(drives));
    std::vector<std::string> titles;
    for (const _HARD_DRIVE& drive : drives) titles.push_back(drive.displayTitle);
    // Compares whole vectors, so count and order are tested too: the seven rows of kDiscoveryList
    // whose code is not 255, in table order. The parentheses keep the macro from splitting the
    // list at its commas.
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "SAS  [AHCI/P0] KORVANE SSD 256GB W1X00100",
                          "RAID [----/--] KORVANE SSD 256GB W1P00100",
                          "USB  [----/--] KORVANE SSD 128GB W1P00100",
                          "ATA  [0170/B0] KORVANE SSD 64GB W1P00100",
                          "SCSI [----/--] KORVANE SSD 128GB W1X00100",
                          "RAID [----/--] KORVANE SSD 512GB W1X00100",
                          "SAS  [----/--] KORVANE SSD 256GB W1X00100",
                      }));

    enumerator.DisableFirmwareFilter();
    EXPECT_EQ(enumerator.dropUnrecognised, 0);
    ASSERT_TRUE(enumerator.Scan(drives));
    EXPECT_EQ(drives.size(), std::size(kDiscoveryList));
    // A further scan without another call shows that Scan does not set the flag again.
    ASSERT_TRUE(enumerator.Scan(drives));
    EXPECT_EQ(drives.size(), std::size(kDiscoveryList)) << "the flag stays cleared";
}

TEST_F(DiskEnumeratorTest, EachScanWalksAFreshTreeAndKeepsItUntilTheNext) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    DiskEnumerator enumerator;
    enumerator.DisableFirmwareFilter();
    std::vector<_HARD_DRIVE> drives;
    ASSERT_TRUE(enumerator.Scan(drives));
    // Kept for comparison: a walk that appended to the old tree would give two children after the
    // second scan.
    const std::size_t rootChildren = enumerator.deviceTree.children.size();
    ASSERT_EQ(rootChildren, 1u);  // the PCI bus
    EXPECT_EQ(enumerator.deviceTree.nodeName, "DISCOVERY");
    EXPECT_EQ(std::string(enumerator.machineName), "\\\\DISCOVERY");
    ASSERT_TRUE(enumerator.Scan(drives));
    EXPECT_EQ(enumerator.deviceTree.children.size(), rootChildren);
    EXPECT_EQ(enumerator.driveList.size(), drives.size());
    // The port texts are refilled as well: three entries after two scans, not six. The last one is
    // the address of the USB row in the table.
    EXPECT_EQ(enumerator.usbPortTexts, (std::vector<std::string>{"1-1", "1-1-1", "1-1-2-3"}));
}

}  // namespace
