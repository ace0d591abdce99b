// The route of a discovered drive: the values copied from its record and the flags its bus
// text selects.
#include "disklib/drive/drive_route.h"

#include <gtest/gtest.h>

#include <string>

#include "disklib/discovery/hard_drive.h"

namespace {

// One row of the table: the bus text, the caller's iSCSI choice, then the expected flags. Rows are
// filled by position, so the order bridge, scsi, raid matters.
struct BusCase {
    const char* bus;
    bool acceptIscsi;
    int bridge, scsi, raid;
};

class BusTextTest : public ::testing::TestWithParam<BusCase> {};

TEST_P(BusTextTest, SelectsAtMostOneFlagByWholeTextComparison) {
    const BusCase& c = GetParam();
    _HARD_DRIVE drive;
    drive.busText = c.bus;
    const DriveRoute route = MakeDriveRoute(drive, 60, c.acceptIscsi);
    // The quotes in the failure message make a leading or trailing blank visible, as in the rows "
    // SCSI" and "SCSI ".
    EXPECT_EQ(route.bridgeFlag, c.bridge) << '"' << c.bus << '"';
    EXPECT_EQ(route.scsiFlag, c.scsi) << '"' << c.bus << '"';
    EXPECT_EQ(route.raidFlag, c.raid) << '"' << c.bus << '"';
}

// The near misses pin the comparison: "usb", "Raid" and "ISCSI" differ in case, "USB3" and the
// padded SCSI texts in length. "iSCSI" sets the SCSI flag when accepted and no flag otherwise.
INSTANTIATE_TEST_SUITE_P(
    Table, BusTextTest,
    ::testing::Values(BusCase{"USB", false, 1, 0, 0}, BusCase{"SAS", true, 1, 0, 0},
                      BusCase{"SCSI", false, 0, 1, 0}, BusCase{"iSCSI", true, 0, 1, 0},
                      BusCase{"iSCSI", false, 0, 0, 0}, BusCase{"RAID", false, 0, 0, 1},
                      BusCase{"ATA", false, 0, 0, 0}, BusCase{"SATA", false, 0, 0, 0},
                      BusCase{"", false, 0, 0, 0}, BusCase{"usb", false, 0, 0, 0},
                      BusCase{"USB3", false, 0, 0, 0}, BusCase{" SCSI", true, 0, 0, 0},
                      BusCase{"SCSI ", false, 0, 0, 0}, BusCase{"Raid", false, 0, 0, 0},
                      BusCase{"ISCSI", true, 0, 0, 0}));

TEST(MakeDriveRoute, CopiesTheRecordsValuesAndPointsAtItsTaskFiles) {
    _HARD_DRIVE drive;
    drive.devicePath = "\\\\?\\ide#diskkorvane_ssd1#5&1a2b3c&0&0.0.0#{53f56307-b6bf-11d0-94f2}";
    drive.windowsRelease = 11;
    drive.busText = "ATA";
    drive.isMaster = 1;
    // Both ports have bits set above the low 32, so the expected 0x1F0 and 0x3F6 show that the
    // upper half is dropped.
    drive.commandPort = 0x00001234000001F0LL;
    drive.controlPort = 0x00000001000003F6LL;

    const DriveRoute route = MakeDriveRoute(drive, 60, false);
    EXPECT_EQ(route.devicePath, drive.devicePath);
    EXPECT_EQ(route.windowsRelease, 11);
    // This compares addresses, not contents. The route refers into the record, so the record must
    // outlive the route.
    EXPECT_EQ(route.scsiAddress, &drive.scsiAddress);
    EXPECT_EQ(route.isMaster, 1);
    EXPECT_EQ(route.commandPort, 0x1F0);
    EXPECT_EQ(route.controlPort, 0x3F6);
    EXPECT_EQ(route.taskFileOut, drive.taskFileOut);
    EXPECT_EQ(route.previousTaskFileOut, drive.previousTaskFileOut);
    EXPECT_EQ(route.timeoutSeconds, 60);
    EXPECT_EQ(route.directPortFlag, 0);
    EXPECT_EQ(route.bufferedFlag, 0);
}

TEST(MakeDriveRoute, PassesTheTimeoutAsGiven) {
    _HARD_DRIVE drive;
    // Zero is passed on too, not replaced by a default.
    EXPECT_EQ(MakeDriveRoute(drive, 0, true).timeoutSeconds, 0);
    EXPECT_EQ(MakeDriveRoute(drive, 10, true).timeoutSeconds, 10);
}

TEST(MakeDriveRoute, KeepsTheLow32BitsOfAPortAboveTwoGigabytes) {
    _HARD_DRIVE drive;
    drive.commandPort = 0xFFFFFFF0LL;
    // 0xFFFFFFF0 exceeds the largest signed 32-bit value and would read as -16 there, so the cast
    // compares the bit pattern.
    EXPECT_EQ(static_cast<std::uint32_t>(MakeDriveRoute(drive, 60, false).commandPort),
              0xFFFFFFF0u);
}

}  // namespace
