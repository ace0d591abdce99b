// The simulated drive answers as the emulated-disk lab's disks do, wherever both answer: the same
// operations the lab probe runs (tests/disklab), on simulated disks of the same kind, leave the
// reply lines the lab run printed (copied from its output).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/result_table.h"
#include "tests/support/sim_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Each test loads a machine, builds a route to its disk 0, runs one device operation and compares
// the whole reply log, line by line, with the lab's.
class SimLabAgreementTest : public testsupport::SimMachineFixture {
  protected:
    // The path is fixed, so the test's machine must have a disk numbered 0. The bus text must
    // match the bus that the machine file gives the disk.
    DriveRoute RouteTo(const char* bus) {
        record.devicePath = "\\\\.\\PhysicalDrive0";
        record.windowsRelease = 13;
        record.busText = bus;
        return MakeDriveRoute(record, 60, false);
    }

    // Keeps just the text of each line, in order, so that one comparison covers content, order and
    // number of lines.
    Lines Texts() const {
        Lines texts;
        for (const auto& line : reply) texts.push_back(line.text);
        return texts;
    }

    // The framework builds a new fixture for each test, so the reply log starts empty.
    _HARD_DRIVE record;
    DiskDevice device{""};
    ReplyLog reply;
};

TEST_F(SimLabAgreementTest, PlainUsbStorageRefusesIdentifyThroughSatWithTheLabDisksLines) {
    ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": 13},
        "disks": [{"number": 0, "bus": "usb", "sat": false}]})"),
              nullptr);
    const DriveRoute route = RouteTo("USB");
    _IDENTIFY id;
    EXPECT_EQ(device.Identify(route.devicePath, reply, &id, 0, 0, route), kScsiDirectStatusError);

    // One try prints nine lines. In the sense data, 70 is the fixed format, 05 the key Illegal
    // Request, and 20 at byte 12 the additional code for an invalid operation code. The In line
    // still shows the command, 0xec, as status.
    const Lines attempt = {
        "Out : CMD=0xec,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00",
        "SCSI Status : Check Condition",
        "Sense Information : ",
        "Fixed format, current;    Sense key: Illegal Request",
        "Additional sense: Invalid command operation code",
        "Raw sense data (in hex):",
        "    70 00 05 00 00 00 00 0a  00 00 00 00 20 00 00 00        ",
        "    00 00                                                   ",
        " In : STS=0xec, ERR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00",
    };
    const std::string failed =
        "IOCTL_SCSI_PASS_THROUGH_DIRECT - SCSI Status Error - Error Code = F907";
    Lines expected;
    // Four tries make 42 lines: 36 from the tries, the failure line after all but the first, and
    // the retry count after all but the last.
    for (int n = 1; n <= 4; ++n) {
        expected.insert(expected.end(), attempt.begin(), attempt.end());
        if (n > 1) expected.push_back(failed);
        if (n < 4) expected.push_back("Identify Retry Count : " + std::to_string(n));
    }
    EXPECT_EQ(Texts(), expected);
    // The caller can tell from this that the block holds no identify data.
    EXPECT_EQ(id.valid, 0);
}

TEST_F(SimLabAgreementTest, DriveWithoutSecurityAbortsErasePrepareWithTheLabDisksLines) {
    ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": 13}, "disks": [{"number": 0,
        "bus": "sata", "drive": {"security": {"supported": false}}}]})"),
              nullptr);
    const DriveRoute route = RouteTo("ATA");
    // This operation works on a handle that is already open, so the test opens and closes it
    // itself.
    const HANDLE handle =
        platform::CreateFile(route.devicePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(device.SecurityErasePrepare(handle, reply, route), kAtaDirectAtaCommandFailed);
    platform::CloseHandle(handle);

    const std::string sent =
        "Out : CMD=0xf3,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00";
    const std::string aborted =
        " In : STS=0x41, ERR=0x04, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00";
    // The command is sent twice. Status 0x41 is ready with the error bit, and error 0x04 is the
    // abort bit.
    EXPECT_EQ(Texts(), (Lines{sent, aborted, sent, aborted}));
}

}  // namespace
