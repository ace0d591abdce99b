// The command of a media test as a value: its facts come from where it is planned, and the
// progress published for the window is never read back to make, stamp, check or log a command.
#include "disklib/media_tests/media_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_test_entries.h"
#include "tests/support/media_drive_fixture.h"

namespace {

TEST(MediaCommandTest, KnowsItsFirstLbaAndHowTheLinesShowIt) {
    const MediaCommand command = MediaCommand::At(0x123456789ll * 512, 0x20000, 512);
    EXPECT_EQ(command.offset, 0x123456789ll * 512);
    EXPECT_EQ(command.length, 0x20000u);
    EXPECT_EQ(command.firstLba, 0x123456789ull);
    // The lines show the low 32 bits of the LBA.
    EXPECT_EQ(command.lbaText, "23456789");
    EXPECT_EQ(command.SectorsText(512), "100");
    EXPECT_EQ(MediaCommand::At(8 * 4096, 4096 * 3, 4096).firstLba, 8u);
}

constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ]
})";
constexpr std::int64_t kDiskBytes = 65536LL * 512;

class PublishedProgressTest : public testsupport::MediaDriveFixture {
  protected:
    void SetUp() override {
        SetUpDrive(kMachine);
        // A window that scribbles over the progress fields each time it shows them.
        device.syncCall = [this](const std::function<void()>& update) {
            update();
            device.lbaValue = 0x7777;
            device.lbaText = "7777";
            device.lengthText = "1";
        };
        run.args.transferKB = 64;
        run.args.startLba = 100;
        run.args.endLba = 1123;
        run.args.commandCount = 6;
        run.args.stampLba = 1;
        run.args.stampTime = 1;
        run.args.checksum = 1;
        run.args.checkLba = 1;
        run.args.checkTime = 1;
        run.args.recordSteps = 1;
        run.args.saveLog = 1;
        run.args.logPath = Temp().Path() + "/save.log";
    }
};

TEST_F(PublishedProgressTest, NoCommandIsMadeFromWhatTheWindowWasShown) {
    // Every write is stamped with its own LBAs, every read checks them, and the replay finds
    // the time stamps its steps recorded.
    EXPECT_EQ(SeqWrite(device, disk, disk, run.args, kDiskBytes, 512), kExecutionPass);
    run.args.replaySteps = 1;
    EXPECT_EQ(SeqRead(device, disk, disk, run.args, kDiskBytes, 512), kExecutionPass);
    run.args.replaySteps = 0;
    EXPECT_EQ(SeqRead(device, disk, disk, run.args, kDiskBytes, 512), kExecutionPass);
    EXPECT_EQ(RandomWrite(device, disk, disk, run.args, kDiskBytes, 512), kExecutionPass);
    // The window was still shown each command's first LBA.
    EXPECT_EQ(run.replies.currentLba, run.randomSteps.back().byteOffset / 512);
    EXPECT_EQ(RandomRead(device, disk, disk, run.args, kDiskBytes, 512), kExecutionPass);
    EXPECT_TRUE(run.Has("Total Compare Failed : 0"));
    EXPECT_EQ(run.Count("    Check Lba Error : 0"), 3);
}

TEST_F(PublishedProgressTest, FailureAndRetryLinesNameTheCommandNotTheProgress) {
    auto fault = platform::sim::MakeFault(platform::sim::FaultType::AtaError);
    fault.ataErrorRegister = 0x40;
    fault.firstLba = 228;
    fault.lastLba = 228;
    fault.times = 1;
    Machine().AddFault(0, fault);
    run.args.checkLba = 0;
    EXPECT_EQ(SeqWrite(device, disk, disk, run.args, kDiskBytes, 512), kExecutionPass);
    // The second command (LBA 228 = 0xE4, 128 sectors) failed once and was sent again.
    EXPECT_TRUE(run.Has("Retry Lba: 0xE4 , Len: 0x80 (Sectors)"));
    bool failureLine = false;
    for (const std::string& text : run.Texts())
        failureLine = failureLine || text.rfind("WriteFile Error - Lba : 0xE4 ", 0) == 0;
    EXPECT_TRUE(failureLine);
}

}  // namespace
