// The sequential read test end to end on a simulated drive: its passes over an LBA range with the
// remainder command, the sector checks of a stamped range, failed reads, stops and limits; the
// replay of recorded sequential writes; the end of a run (summary, totals, the SaveLog file).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/program_folders.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/killed_run_file.h"
#include "tests/support/media_drive_fixture.h"
#include "tests/support/media_run.h"

namespace {

using namespace platform;
using platform::sim::FaultType;
using platform::sim::MakeFault;
using testsupport::MediaRun;

// Disk 0: 65,536 sectors (32 MiB), no volume, so that it may be written raw; the volume C: for a
// test file lies on disk 1.
constexpr const char* kMachine = R"({
  "disks": [
    { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } },
    { "number": 1, "bus": "sata", "drive": { "sectors": 65536 } }
  ],
  "volumes": [
    { "letter": "C", "disk": 1, "freeBytes": 1073741824, "totalBytes": 2147483648 }
  ]
})";
// The target size handed to SeqRead. It must agree with the 65,536 sectors of disk 0 in kMachine,
// because the range tests below take 65,535 as the last LBA.
constexpr std::int64_t kDiskBytes = 65536LL * 512;
// The stamp that Stamped puts into sectors by default and that the replay steps carry, so a replay
// finds both sides equal unless a test writes another one.
constexpr const char* kStamp = "0703140509007";
// Expected both in the line of a failed read and behind "Error Message" in the summary.
constexpr const char* kCrcError = "Error Code : <23> -- Data error (cyclic redundancy check).";

// Runs SeqRead on simulated disk 0 and collects what it reports in a MediaRun: log lines, percent,
// loop number, current LBA and totals. SetUp chooses a range of 1,000 sectors, which gives four
// commands a pass. A test changes the arguments of run, calls RunTest and compares the result, the
// report and the reads the drive recorded. Tests with several cases take a fresh MediaRun for each
// and fill it through CopyArgs, so that no report carries over from one case to the next.
class SeqReadTest : public testsupport::MediaDriveFixture {
  protected:
    void SetUp() override {
        SetUpDrive(kMachine);
        // LBAs 0 to 999 in commands of 256 sectors.
        run.args.startLba = 0;
        // The end is inclusive, so the range holds 1,000 sectors and leaves 232 for a remainder
        // command (1,000 - 3 * 256).
        run.args.endLba = 999;
        run.args.sectorsPerCommand = 256;
    }

    std::uint8_t RunTest(MediaRun& with) {
        // The first handle is the target and the second the drive. Passing disk for both makes the
        // raw drive the target, which the ATA path requires.
        return SeqRead(device, disk, disk, with.args, kDiskBytes, 512);
    }
    std::uint8_t RunTest() { return RunTest(run); }
    // A second run on the same drive with the fixture's arguments and a record of its own.
    void CopyArgs(MediaRun& other) const {
        // The assignment below overwrites the whole argument set, including the members that tie
        // it to a record. They are kept here and put back one by one; otherwise the second run
        // would report into the record of run. A new member of that kind in MediaTestArgs has to
        // be added to this list.
        const MediaTestArgs own = other.args;
        other.args = run.args;
        other.args.log = own.log;
        other.args.powerLog = own.powerLog;
        other.args.rdt = own.rdt;
        other.args.seqSteps = own.seqSteps;
        other.args.powerStatus = own.powerStatus;
        other.args.powerCount = own.powerCount;
        other.args.currentLba = own.currentLba;
        other.args.percent = own.percent;
        other.args.loopNumber = own.loopNumber;
        // The steps are copied by content into the other run's own queue, so a replay test can
        // change one run's queue without touching the other. The power replies are not copied; a
        // test that needs them sets them itself.
        other.replies.seqSteps = run.replies.seqSteps;
    }
    std::vector<std::uint8_t> Stamped(std::uint64_t lba, std::uint32_t sectors,
                                      const std::string& stamp = kStamp) {
        // The qualification is needed: this overload hides the one of the base class, and an
        // unqualified call with three arguments would call itself without end.
        return MediaDriveFixture::Stamped(lba, sectors, stamp);
    }
};

// ---------------------------------------------------------------------------------------------
// The sequential passes

TEST_F(SeqReadTest, ARangeIsReadInWholeCommandsThenOneRemainderCommandForItsTail) {
    std::vector<std::int64_t> lbas;
    std::vector<double> percents;
    // The hook stands around each update the test sends to its caller. Comparing the values before
    // and after update() tells which one that update wrote; without the call to update() the
    // values would not arrive at all.
    device.syncCall = [&](const std::function<void()>& update) {
        const std::int64_t lba = run.replies.currentLba;
        const double percent = run.percent;
        update();
        if (run.replies.currentLba != lba) lbas.push_back(run.replies.currentLba);
        if (run.percent != percent) percents.push_back(run.percent);
    };
    // Neither -1 is a value the run reports, so the first LBA 0 and the first 0 percent count as
    // changes and enter the lists.
    run.replies.currentLba = -1;
    run.percent = -1;
    EXPECT_EQ(RunTest(), kExecutionPass);

    // 1,000 sectors: three commands of 256 sectors, then the remainder of 232 sectors.
    const auto reads = Reads();
    // An ASSERT, because the loop below indexes four reads and must not run on a shorter list.
    ASSERT_EQ(reads.size(), 4u);
    const std::uint64_t offsets[] = {0, 131072, 262144, 393216};
    const std::uint32_t lengths[] = {131072, 131072, 131072, 118784};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reads[i].offset, offsets[i]) << i;
        EXPECT_EQ(reads[i].length, lengths[i]) << i;
    }
    // The start LBA of each command: 0, 256, 512 and 768. The text beside it shows the last one in
    // hexadecimal without a prefix.
    EXPECT_EQ(lbas, (std::vector<std::int64_t>{0, 0x100, 0x200, 0x300}));
    EXPECT_EQ(device.lbaText, "300");
    // Commands 0 to 2 of 4, the remainder, then the end of the loops.
    EXPECT_EQ(percents, (std::vector<double>{0, 25, 50, 100}));
    // The loop number is reported counting from 1.
    EXPECT_EQ(run.loopNumber, 1);

    // 20 us and the bytes at 550 MB/s a command, in whole nanoseconds: 258,313 ns for 128 KiB,
    // 235,971 ns for 116 KiB.
    const std::vector<std::string> expected = {
        "Total Read Commands : 4",
        "       Total Failed : 0",
        "      Error Message : ",
        "       Failure Rate : 0.00%",
        "     Checksum Error : 0",
        "    Check Lba Error : 0",
        "   Check Time Error : 0",
        "        Retry Count : 0",
        "     SenseKey Retry : 0",
        "           SenseKey : 0xFFFF",
        "      Valid Command :",
        "              Count = 4",
        "                Max = 0.26 ms",
        "                Min = 0.24 ms",
        "            Average = 0.25 ms",
        "    Total Read Data :                 0.49 MB",
        "      Transfer Rate :            494603.87 KB/s",
        " Max. Tx. Read Data :                 0.12 MB",
        " Max. Transfer Rate :            495522.87 KB/s",
        " Min. Tx. Read Data :                 0.11 MB",
        " Min. Transfer Rate :            491585.83 KB/s",
        "         Start Date : 2024-07-03 14:05:09",
        "           End Date : 2024-07-03 14:05:09",
    };
    // The rates follow from the times: 500 KB in about 1,010.91 us give 494,603.87 KB/s, 128 KB in
    // 258.313 us give 495,522.87 and 116 KB in 235.971 us give 491,585.83. The longest time and
    // the highest rate both belong to the whole commands, since the fixed 20 us weigh less on a
    // longer transfer.
    EXPECT_EQ(run.Texts(), expected);
    // One colour for each summary line, in the order of the expected texts; a line added to the
    // summary needs an entry in both lists and a new bound in the loop below.
    const int colours[] = {0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00,
                           0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF,   0xFFFFFF,
                           0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFF00, 0xFFFF00, 0xFFFF00,
                           0xFFFF00, 0xFFFF00, 0xFFFF00, 0xF0CAA6, 0xF0CAA6};
    // The comparison of the texts does not end the test when it fails, so the loop is bounded by
    // the actual log as well as by the table.
    for (std::size_t i = 0; i < run.log.size() && i < 23; ++i)
        EXPECT_EQ(run.log[i].colour, colours[i]) << i;
    // The totals keep the unrounded rate, while the expected number has two decimals; hence the
    // tolerance.
    EXPECT_NEAR(run.rdt.seqRead.rate, 494603.87, 0.01);
    // The read buffer is left at the last command's length.
    EXPECT_EQ(device.readLength, 118784u);
}

TEST_F(SeqReadTest, TheRangeIsOrderedAndClampedBeforeItIsRead) {
    // lastEnd is the byte after the last sector read. For 100 to 500 that is 501 * 512, and the
    // 401 sectors make one command of 256 and a remainder of 145. The case of 100 and 0 shows that
    // the exchange goes before the rule that an end of 0 means the whole target: 101 sectors are
    // read, not everything from LBA 100 on.
    const struct {
        std::int64_t startLba, endLba;
        std::uint64_t firstOffset, lastEnd;  // bytes
        std::size_t reads;
    } cases[] = {
        {500, 100, 100 * 512, 501 * 512, 2},         // given the wrong way round: 100 to 500
        {100, 0, 0, 101 * 512, 1},                   // an end of 0 after the exchange: 0 to 100
        {0, 0, 0, kDiskBytes, 256},                  // the whole target
        {65500, 70000, 65500 * 512, kDiskBytes, 1},  // an end beyond the target: the last LBA
        {10, 20, 10 * 512, 21 * 512, 1},  // shorter than one command: the remainder alone
    };
    for (const auto& c : cases) {
        // The drive's record grows from run to run; cleared here, Reads() holds the reads of this
        // case alone.
        Machine().ClearRecords(0);
        MediaRun ranged;
        CopyArgs(ranged);
        ranged.args.startLba = c.startLba;
        ranged.args.endLba = c.endLba;
        EXPECT_EQ(RunTest(ranged), kExecutionPass) << c.startLba << " " << c.endLba;
        const auto reads = Reads();
        ASSERT_EQ(reads.size(), c.reads) << c.startLba << " " << c.endLba;
        EXPECT_EQ(reads.front().offset, c.firstOffset);
        EXPECT_EQ(reads.back().offset + reads.back().length, c.lastEnd);
        EXPECT_EQ(ranged.percent, 100.0);
    }
}

TEST_F(SeqReadTest, AStartBeyondTheLastLbaReturnsLbaErrorWithoutASummary) {
    // 65,536 is the first LBA past the drive. An end out there is pulled back to the last LBA, as
    // the case of 70,000 above shows, but a start is refused.
    run.args.startLba = 65536;
    run.args.endLba = 65536;
    EXPECT_EQ(RunTest(), 73);
    // The error returns before anything is logged, so a caller gets the code 73 and no summary to
    // read.
    EXPECT_TRUE(run.log.empty());
    EXPECT_TRUE(Reads().empty());
}

TEST_F(SeqReadTest, EveryLoopReadsTheSamePassAndADataAmountRepeatsTheLoopsUntilItIsRead) {
    run.args.loopCount = 3;
    EXPECT_EQ(RunTest(), kExecutionPass);
    auto reads = Reads();
    ASSERT_EQ(reads.size(), 12u);
    // Four commands make a pass, so read i must repeat read i % 4 of the first pass.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(reads[i].offset, reads[i % 4].offset) << i;
    EXPECT_EQ(run.loopNumber, 3);

    // 512,000 bytes a pass: 1 MiB is passed by the first command of the third pass, which is
    // announced as loop 1 again.
    Machine().ClearRecords(0);
    MediaRun amount;
    CopyArgs(amount);
    amount.args.loopCount = 1;
    amount.args.targetMB = 1;
    EXPECT_EQ(RunTest(amount), kExecutionPass);
    // Two passes read 1,024,000 bytes, which leaves 24,576 to 1 MiB; the ninth command covers
    // them. The third pass ends there, without its remainder command.
    EXPECT_EQ(Reads().size(), 9u);
    EXPECT_EQ(amount.loopNumber, 1);
    EXPECT_EQ(amount.percent, 100.0);
    EXPECT_TRUE(amount.Has("Total Read Commands : 9"));
}

TEST_F(SeqReadTest, ATimeLimitRepeatsThePassAndWithARemainderEndsWithTheFirstLoop) {
    // 1,024 sectors: passes of four commands of 258.313 us. A loop's second is passed by its
    // 3,872nd command, the last of its 968th pass; the second loop starts its own second.
    run.args.endLba = 1023;
    run.args.loopCount = 2;
    run.args.testSeconds = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // 3,871 commands take 999.93 ms and the 3,872nd goes past the second. The limit holds for each
    // loop, so two loops double the count.
    EXPECT_EQ(Reads().size(), 2 * 3872u);
    EXPECT_EQ(run.loopNumber, 2);
    // Leaves room for floating-point rounding, where other tests expect exactly 100.
    EXPECT_GT(run.percent, 100.0 - 1e-9);

    // 1,000 sectors: passes of 1,010.909 us. After 989 passes the first command of the next
    // one passes the second; the remainder command still runs, then the loops end.
    Machine().ClearRecords(0);
    MediaRun remainder;
    CopyArgs(remainder);
    // Back to a range with a tail; the loop count of 2 and the limit of one second come along
    // through CopyArgs.
    remainder.args.endLba = 999;
    EXPECT_EQ(RunTest(remainder), kExecutionPass);
    const auto reads = Reads();
    // The 989 whole passes take about 999.79 ms. The last two reads are the first command of pass
    // 990 and its remainder; the two whole commands between them are not sent.
    ASSERT_EQ(reads.size(), 989 * 4 + 2u);
    EXPECT_EQ(reads.back().offset, 393216u);
    EXPECT_EQ(reads.back().length, 118784u);
    // The second loop is not started, although two were asked for.
    EXPECT_EQ(remainder.loopNumber, 1);
}

TEST_F(SeqReadTest, AStopRequestEndsTheRunWithUserCancelAndItsSummary) {
    int updates = 0;
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        // Loop, LBA and percent of the first command, then the second command's LBA.
        if (++updates == 4) device.CancelTest();
    };
    EXPECT_EQ(RunTest(), kUserCancel);
    // The stop arrives with the announcement of the second command, before its read. That read is
    // still carried out and counted, and the run ends after it.
    EXPECT_EQ(Reads().size(), 2u);
    EXPECT_TRUE(run.Has("Total Read Commands : 2"));
    EXPECT_TRUE(run.Has("           End Date : 2024-07-03 14:05:09"));
    // The percent of the second command, 1 of 4; a stopped run does not jump to 100.
    EXPECT_EQ(run.percent, 25.0);
    // The run takes the stop request back, so that the next run on the same device does not end at
    // once.
    EXPECT_EQ(device.stopFlag.load(), 0);
}

TEST_F(SeqReadTest, AStopIsHonouredBetweenPassesOfTheRemainderCommandAlone) {
    // Ten sectors, shorter than one command, for an hour: only a stop ends the run early.
    run.args.endLba = 9;
    run.args.testSeconds = 3600;
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        // The first update after the 50th read sees this count and asks for the stop; no 51st read
        // may follow. At roughly 29 us a pass, a run that missed the request would send over 100
        // million more.
        if (Reads().size() == 50) device.CancelTest();
    };
    EXPECT_EQ(RunTest(), kUserCancel);
    EXPECT_EQ(Reads().size(), 50u);
}

// ---------------------------------------------------------------------------------------------
// The sector checks of a stamped range

TEST_F(SeqReadTest, AStampedRangePassesItsChecksAndAWrongStampEndsTheRunWithItsLine) {
    // Stamps exactly the sectors of the range, LBA 0 to 999.
    WriteImage(0, Stamped(0, 1000));
    run.args.checksum = 1;
    run.args.checkLba = 1;
    run.args.checkTime = 1;  // no time stamp to compare outside a replay
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_TRUE(run.Has("     Checksum Error : 0"));
    EXPECT_TRUE(run.Has("    Check Lba Error : 0"));

    // The line names the bad sector and the start of its command: LBA 300 is 0x12C and lies in the
    // command that starts at 0x100. The number of reads shows that the run ends with the command
    // holding the bad sector.
    const struct {
        const char* name;
        std::uint64_t badLba;
        void (*spoil)(std::vector<std::uint8_t>&, DiskDevice&);
        std::uint8_t result;
        const char* line;
        std::size_t reads;
        bool dumped;  // whole commands are dumped, the remainder is not
    } cases[] = {
        {"checksum", 300, [](std::vector<std::uint8_t>& s, DiskDevice&) { s[100] ^= 1; }, 67,
         "CheckSum Compare Error - Lba = 0x12C (Start Lba = 0x100)", 2, true},
        {"lba", 258,
         [](std::vector<std::uint8_t>& s, DiskDevice& d) {
             // Byte 7 belongs to the stamped LBA. Renewing the checksum afterwards leaves the LBA
             // as the single fault, so the run must end with 73 and not with the 67 of a checksum
             // error.
             s[7] = 0x55;
             d.AppendChecksum(s.data(), 510);
         },
         73, "Check Lba Error - Lba = 0x102 (Start Lba = 0x100)", 2, true},
        {"lba in the remainder", 800,
         [](std::vector<std::uint8_t>& s, DiskDevice& d) {
             // Another byte of the LBA, with the checksum renewed as well. LBA 800 lies behind the
             // three whole commands, in the remainder that starts at 768.
             s[0] = 0x01;
             d.AppendChecksum(s.data(), 510);
         },
         73, "Check Lba Error - Lba = 0x320 (Start Lba = 0x300)", 4, false},
    };
    for (const auto& c : cases) {
        // Dumps of an earlier case would otherwise be counted with those of this one.
        std::filesystem::remove_all(DumpFolder());
        Machine().ClearRecords(0);
        std::vector<std::uint8_t> sector = Stamped(c.badLba, 1);
        c.spoil(sector, device);
        WriteImage(c.badLba, sector);
        MediaRun checked;
        CopyArgs(checked);
        EXPECT_EQ(RunTest(checked), c.result) << c.name;
        // Index 0: the error line comes before the summary.
        EXPECT_EQ(checked.IndexOf(c.line), 0) << c.name;
        EXPECT_EQ(checked.ColourOf(c.line), kColourError) << c.name;
        EXPECT_EQ(Reads().size(), c.reads) << c.name;
        EXPECT_LT(checked.percent, 100.0) << c.name;
        const auto dumps = Dumps();
        if (c.dumped) {
            ASSERT_EQ(dumps.size(), 1u) << c.name;
            // rfind with position 0 tests for a prefix; the rest of the name is left open.
            EXPECT_EQ(dumps[0].rfind("_RBuf_20240703", 0), 0u) << dumps[0];
            // The dump holds the whole command of 256 sectors, not just the bad one.
            EXPECT_EQ(std::filesystem::file_size(DumpFolder() + "/" + dumps[0]), 131072u);
        } else {
            EXPECT_TRUE(dumps.empty()) << c.name;
        }
        // Restores the good sector. Left in place, the fault at LBA 258 would end the third case
        // in the second command, long before LBA 800 is read.
        WriteImage(c.badLba, Stamped(c.badLba, 1));
    }
}

TEST_F(SeqReadTest, WhatTheSequentialWriteTestStampedPassesEveryCheckReadInPassesOrReplayed) {
    MediaRun write;
    CopyArgs(write);
    // Half the length the read uses, so the first read below crosses the borders of the write
    // commands; the stamps belong to the sectors and must hold for either length.
    write.args.sectorsPerCommand = 128;
    write.args.stampLba = 1;
    write.args.stampTime = 1;
    write.args.checksum = 1;
    // Fills the queue in write.replies.seqSteps, one step with offset, length and stamp for each
    // write command.
    write.args.recordSteps = 1;
    ASSERT_EQ(SeqWrite(device, disk, disk, write.args, kDiskBytes, 512), kExecutionPass);
    // Seven commands of 128 sectors and the remainder of 104.
    ASSERT_EQ(write.replies.seqSteps.size(), 8u);
    EXPECT_EQ(write.replies.seqSteps[7].byteOffset, 896 * 512);
    EXPECT_EQ(write.replies.seqSteps[7].length, 104u * 512);

    run.args.checksum = 1;
    run.args.checkLba = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_TRUE(run.Has("     Checksum Error : 0"));
    EXPECT_TRUE(run.Has("    Check Lba Error : 0"));

    Machine().ClearRecords(0);
    MediaRun replay;
    CopyArgs(replay);
    // Must come after CopyArgs, which has just filled this queue from run, where it is empty.
    replay.replies.seqSteps = write.replies.seqSteps;
    replay.args.replaySteps = 1;
    replay.args.checkTime = 1;
    EXPECT_EQ(RunTest(replay), kExecutionPass);
    const auto reads = Reads();
    // Eight reads, as many as there were writes, although the arguments still ask for 256 sectors
    // a command: a replay takes its lengths from the steps.
    ASSERT_EQ(reads.size(), 8u);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].offset,
                  static_cast<std::uint64_t>(write.replies.seqSteps[i].byteOffset));
        EXPECT_EQ(reads[i].length, write.replies.seqSteps[i].length);
    }
    EXPECT_TRUE(replay.Has("   Check Time Error : 0"));
}

TEST_F(SeqReadTest, WithContinueOnErrorAWrongStampOnlyCounts) {
    WriteImage(0, Stamped(0, 1000));
    std::vector<std::uint8_t> sector = Stamped(900, 1);
    // The checksum is left as it was, so this one sector fails both checks and each counter shows
    // 1.
    sector[7] = 0x55;  // the LBA, and so the checksum too
    WriteImage(900, sector);
    run.args.checksum = 1;
    run.args.checkLba = 1;
    run.args.continueOnError = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_TRUE(run.Has("     Checksum Error : 1"));
    EXPECT_TRUE(run.Has("    Check Lba Error : 1"));
    // The summary starts at index 0, so with continueOnError no error line is logged for the
    // sector.
    EXPECT_EQ(run.IndexOf("Total Read Commands : 4"), 0);
}

// ---------------------------------------------------------------------------------------------
// Failed reads

TEST_F(SeqReadTest, AFailingLbaEndsTheRunWithReadFileCommandFailedAndTheReadsLine) {
    // The line gives the start of the failed command, not the failing sector: LBA 300 appears as
    // 0x100 and LBA 900, in the remainder, as 0x300. The short read delivers 65,536 of 131,072
    // bytes; it counts as a failure but has no system error text, so its message stays empty.
    const struct {
        std::uint64_t failingLba;
        std::uint32_t shortBytes;  // 0: a data error
        std::string line;  // the remainder command writes its error text without a separator
        std::size_t reads;
        const char* errorMessage;
    } cases[] = {
        {300, 0, std::string("ReadFile Error - Lba : 0x100 , ") + kCrcError, 2, kCrcError},
        {900, 0, std::string("ReadFile Error - Lba : 0x300") + kCrcError, 4, kCrcError},
        {300, 65536, "ReadFile Data Length Error - Lba : 0x100 (Len : 0x020000 Actual : 0x010000)",
         2, ""},
    };
    for (const auto& c : cases) {
        // The fault of an earlier case would still be in place: LBA 300 would end the second case
        // before the remainder with LBA 900 is reached.
        Machine().ClearFaults(0);
        Machine().ClearRecords(0);
        auto fault = MakeFault(c.shortBytes == 0 ? FaultType::AtaError : FaultType::ShortData);
        fault.ataErrorRegister = 0x40;
        fault.bytes = c.shortBytes;
        fault.firstLba = c.failingLba;
        Machine().AddFault(0, fault);
        MediaRun failing;
        CopyArgs(failing);
        EXPECT_EQ(RunTest(failing), 12) << c.line;
        EXPECT_EQ(failing.IndexOf(c.line), 0) << c.line;
        EXPECT_EQ(failing.ColourOf(c.line), kColourError);
        EXPECT_EQ(Reads().size(), c.reads);
        EXPECT_TRUE(failing.Has("       Total Failed : 1"));
        EXPECT_TRUE(failing.Has(std::string("      Error Message : ") + c.errorMessage));
        // Outside a replay a failed read is not sent again, so there is no delay either.
        EXPECT_FALSE(failing.Has("Delay 10 Sec."));
    }
}

TEST_F(SeqReadTest, ARecordedPowerEventLetsAFailedOrStoppedRunPass) {
    // Stays in place for all five cases: the runs without a stop fail in their second command,
    // which covers LBA 256 to 511.
    AddDataError(300);
    const struct {
        int powerStatus, powerCount;
        bool stop;
        std::uint8_t result;
    } cases[] = {
        {22, 0, false, 1}, {11, 2, false, 1}, {11, 0, false, 12}, {22, 0, true, 1}, {0, 0, true, 2},
    };
    for (const auto& c : cases) {
        MediaRun power;
        CopyArgs(power);
        power.args.powerEvent = 1;
        power.replies.powerStatus = c.powerStatus;
        power.replies.powerCount = c.powerCount;
        power.replies.powerLog.push_back({"Power event line", 0x123456});
        device.syncCall = [&](const std::function<void()>& update) {
            update();
            // Asked for from the first update on, so the run ends before its second command
            // reaches the fault; the last case therefore gives 2 and not 12.
            if (c.stop) device.CancelTest();
        };
        EXPECT_EQ(RunTest(power), c.result) << c.powerStatus << " " << c.stop;
        // The event's lines follow the summary when the status lets the run pass.
        EXPECT_EQ(power.Has("Power event line"), c.result == 1) << c.powerStatus;
        // The hook refers to the case of this turn and must not outlive it.
        device.syncCall = nullptr;
    }
}

TEST_F(SeqReadTest, ARunWhoseOnlyReadFailedShowsNoShortestTime) {
    AddDataError(0);
    EXPECT_EQ(RunTest(), 12);
    EXPECT_TRUE(run.Has("       Failure Rate : 100.00%"));
    EXPECT_TRUE(run.Has("                Min = 0.00 ms"));
    // With no valid command there is no shortest time or lowest rate to measure. The time then
    // reads 0.00 and the rate this large number, which is not a measurement.
    EXPECT_TRUE(run.Has(" Min. Transfer Rate :          99999999.00 KB/s"));
}

TEST_F(SeqReadTest, WithContinueOnErrorAFailedReadCountsAndThePassGoesOn) {
    AddDataError(300);
    run.args.continueOnError = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(Reads().size(), 4u);
    EXPECT_TRUE(run.Has("       Total Failed : 1"));
    // One failure among four commands; the failed one stays in the count.
    EXPECT_TRUE(run.Has("       Failure Rate : 25.00%"));
    EXPECT_EQ(run.percent, 100.0);
}

TEST_F(SeqReadTest, TheAtaPathReadsThroughTheDriveHandleAndEndsWithTheTransfersResult) {
    run.args.ataTransfer = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // Reads() lists the ReadFile reads alone; pass-through commands have to be looked up in the
    // drive's records.
    EXPECT_TRUE(Reads().empty());
    // READ DMA of at most 128 KiB: one for each whole command, one for the remainder.
    int dmaReads = 0;
    // Index 6 of the task file is the command register, and 0xC8 is READ DMA. Its sector count
    // reaches 256, just enough for a whole command of this range.
    for (const auto& record : Machine().Records(0))
        if (record.ata && record.ata->current[6] == 0xC8) ++dmaReads;
    EXPECT_EQ(dmaReads, 4);

    AddDataError(300);
    MediaRun failing;
    CopyArgs(failing);
    const std::uint8_t result = RunTest(failing);
    EXPECT_NE(result, kExecutionPass);
    // The code 12 belongs to a failed ReadFile; on this path the transfer's own result comes back
    // instead.
    EXPECT_NE(result, 12);
    EXPECT_TRUE(failing.Has("ReadFileATA Error - Lba : 0x100"));
}

// ---------------------------------------------------------------------------------------------
// Parameters, limits and the end of the run

TEST_F(SeqReadTest, ParametersThatWouldDivideByZeroNeverEndOrMisaddressAreRefusedFirst) {
    // A second handle to the same drive. The ATA path is refused for it all the same, because the
    // target must be the drive handle itself.
    const HANDLE file = CreateFile("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE);
    const struct {
        const char* line;
        void (*set)(MediaTestArgs&);
        std::uint32_t sectorBytes;
        bool otherTarget;
    } cases[] = {
        {"Parameter Error - Bytes Per Sector Is 0", [](MediaTestArgs&) {}, 0, false},
        {"Parameter Error - Transfer Length Is 0",
         [](MediaTestArgs& a) { a.sectorsPerCommand = 0; }, 512, false},
        {"Parameter Error - Loop Count Below 1 With A Data Amount",
         [](MediaTestArgs& a) {
             a.loopCount = 0;
             a.targetMB = 1;
         },
         512, false},
        {"Parameter Error - Time Limit With A Data Amount In A Replay",
         [](MediaTestArgs& a) {
             // The queue is empty here too, yet the result is the parameter error and not the 97
             // of an empty queue, so the parameters are checked first.
             a.replaySteps = 1;
             a.targetMB = 1;
             a.testSeconds = 10;
         },
         512, false},
        {"Parameter Error - ATA Transfer Needs The Raw Drive As Target",
         [](MediaTestArgs& a) { a.ataTransfer = 1; }, 512, true},
        {"Parameter Error - ATA Transfer Needs 512-Byte Sectors",
         [](MediaTestArgs& a) { a.ataTransfer = 1; }, 4096, false},
    };
    for (const auto& c : cases) {
        MediaRun refused;
        CopyArgs(refused);
        c.set(refused.args);
        const std::uint8_t result = SeqRead(device, c.otherTarget ? file : disk, disk, refused.args,
                                            kDiskBytes, c.sectorBytes);
        EXPECT_EQ(result, kExecutionFail) << c.line;
        // The refusal is the whole log: no summary follows it.
        EXPECT_EQ(refused.Texts(), std::vector<std::string>{c.line});
        EXPECT_EQ(refused.ColourOf(c.line), kColourError);
    }
    // Looks at every kind of command after all the cases, not just at reads: a refused run must
    // not touch the drive.
    EXPECT_TRUE(Machine().Records(0).empty());
    CloseHandle(file);
}

TEST_F(SeqReadTest, AReadLimitAlreadyReachedRunsNoCommandAndPassesUnlessTheRateMustBeHigher) {
    // Without any read the rate is 0. That passes when rateLow is 0, which switches the limit off,
    // and gives 49 when at least 10 is asked for.
    for (const auto& [rateLow, result] : {std::pair{0, 1}, std::pair{10, 49}}) {
        MediaRun limited;
        CopyArgs(limited);
        limited.args.readLimitMB = 1;
        limited.args.rateLow = rateLow;
        // Bytes of the random read test count towards the limit too; these reach the 1 MB exactly.
        limited.rdt.randomRead.bytes = 1048576;
        limited.percent = 7;
        EXPECT_EQ(RunTest(limited), result);
        EXPECT_TRUE(Reads().empty());
        // The percent is left as the caller had it, neither set to 0 nor to 100.
        EXPECT_EQ(limited.percent, 7.0);
        EXPECT_TRUE(limited.Has("Total Read Commands : 0"));
        EXPECT_TRUE(limited.Has("                Min = 0.00 ms"));
        EXPECT_TRUE(limited.Has("         Start Date : "));
    }
}

TEST_F(SeqReadTest, AReadLimitEndsTheLoopsAfterTheCommandThatReachesIt) {
    run.args.readLimitMB = 1;
    run.args.loopCount = 5;
    run.rdt.seqRead.bytes = 700000;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // 1,048,576 − 700,000 bytes: the third command of 128 KiB reaches them.
    EXPECT_EQ(Reads().size(), 3u);
    // Reaching the limit counts as completion: 100 percent after 3 of the 20 commands that five
    // loops would send.
    EXPECT_EQ(run.percent, 100.0);
}

TEST_F(SeqReadTest, APassedRunIsCheckedAgainstEveryLimitIncludingTheSingleCommandRates) {
    // Whole commands at 495,523 KB/s and 0.258 ms, the remainder at 491,586 KB/s and 0.236 ms.
    const struct {
        // A limit of 0 is not checked. The first case sets limits around the measured values and
        // passes; each later one sets a single limit that fails. A rate above its high limit gives
        // 50, one below its low limit 49, and an access time below 1 ms gives 51.
        int rateHigh, rateLow, maxRateHigh, maxRateLow, minRateHigh, minRateLow;
        int accessTimeHigh, accessTimeLow;
        std::uint8_t result;
    } cases[] = {
        {500000, 490000, 500000, 495000, 492000, 491000, 1, 0, 1},
        {0, 0, 495000, 0, 0, 0, 0, 0, 50},
        {0, 0, 0, 496000, 0, 0, 0, 0, 49},
        {0, 0, 0, 0, 491000, 0, 0, 0, 50},
        {0, 0, 0, 0, 0, 492000, 0, 0, 49},
        {0, 0, 0, 0, 0, 0, 0, 1, 51},
    };
    for (const auto& c : cases) {
        MediaRun limited;
        CopyArgs(limited);
        limited.args.rateHigh = c.rateHigh;
        limited.args.rateLow = c.rateLow;
        limited.args.maxRateHigh = c.maxRateHigh;
        limited.args.maxRateLow = c.maxRateLow;
        limited.args.minRateHigh = c.minRateHigh;
        limited.args.minRateLow = c.minRateLow;
        limited.args.accessTimeHigh = c.accessTimeHigh;
        limited.args.accessTimeLow = c.accessTimeLow;
        EXPECT_EQ(RunTest(limited), c.result)
            << c.maxRateHigh << " " << c.maxRateLow << " " << c.minRateHigh << " " << c.minRateLow;
    }
}

TEST_F(SeqReadTest, TheTotalsKeepTheLastRateAndGrowOnlyWhenRunsAccumulate) {
    // A start value other than 0 shows whether the first run adds to the bytes, overwrites them or
    // leaves them alone.
    run.rdt.seqRead.bytes = 5;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(run.rdt.seqRead.bytes, 5);
    EXPECT_NEAR(run.rdt.seqRead.rate, 494603.87, 0.01);
    run.args.accumulate = 1;
    // The record is used a second time; its log would otherwise hold both summaries.
    run.log.clear();
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(run.rdt.seqRead.bytes, 5 + 512000);
    EXPECT_EQ(run.rdt.seqRead.failures, 0);
    // The time of one run, not of two: the first run, without accumulate, added nothing.
    EXPECT_NEAR(run.rdt.seqRead.seconds, 0.00101091, 1e-7);
    EXPECT_EQ(run.rdt.randomRead.bytes, 0);
}

TEST_F(SeqReadTest, TheSaveLogFileOfTheSequentialPartIsEmptiedAndStaysEmpty) {
    const std::string logPath = Temp().Path() + "/seq.log";
    // Puts content into the file beforehand, so that the size of 0 below proves the run emptied
    // it.
    testsupport::LeaveKilledRunFile(logPath, 15);  // an earlier run's log
    run.args.saveLog = 1;
    run.args.logPath = logPath;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // The passes write no lines to the file; the replay does, one for each read.
    EXPECT_EQ(std::filesystem::file_size(logPath), 0u);

    MediaRun unopenable;
    CopyArgs(unopenable);
    unopenable.args.logPath = Temp().Path() + "/no/such/folder/seq.log";
    unopenable.rdt.seqRead.rate = 123;
    Machine().ClearRecords(0);
    // The file is opened before the first read, so a path that cannot be opened ends the run with
    // 89 and an untouched drive.
    EXPECT_EQ(RunTest(unopenable), 89);
    EXPECT_TRUE(Reads().empty());
    EXPECT_EQ(unopenable.log.size(), 23u);
    EXPECT_TRUE(unopenable.Has("         Start Date : "));
    // The rate of 123 set above is replaced even though nothing was read, while all 23 lines of
    // the summary still appear.
    EXPECT_EQ(unopenable.rdt.seqRead.rate, 0.0);
}

TEST_F(SeqReadTest, TheFrontEndReadsATestFileAndDeletesIt) {
    // The front end opens the drive by its path, so this test uses disk 1 and not the handle of
    // the fixture.
    run.args.devicePath = "\\\\.\\PhysicalDrive1";  // the disk of C:
    run.args.testFileName = "Test.tmp";
    run.args.testFileKB = 1024;
    run.args.startLba = 0;
    // Start and end 0 stand for the whole target, here the test file of 1,024 KB.
    run.args.endLba = 0;
    run.args.sectorsPerCommand = 0;
    // With sectorsPerCommand at 0 the length comes from here: two commands of 512 KB cover the
    // file.
    run.args.transferKB = 512;
    EXPECT_EQ(CommandRunner::SeqRead(device, run.args), kExecutionPass);
    EXPECT_TRUE(run.Has("Total Read Commands : 2"));
    EXPECT_TRUE(run.Has("              Count = 2"));
    EXPECT_FALSE(std::filesystem::exists(ResolveRootPath("C:\\Test.tmp")));
}

// ---------------------------------------------------------------------------------------------
// The replay of recorded sequential writes

class SeqReplayTest : public SeqReadTest {
  protected:
    // Turns the fixture into a replay with all three checks on. The base SetUp has to run first,
    // since it creates the drive the stamped sectors are written to. The queue ends up with five
    // steps: LBA 2000, LBA 2016, the one without a length, LBA 0 and LBA 40000; the tests address
    // them by these positions.
    void SetUp() override {
        SeqReadTest::SetUp();
        run.args.replaySteps = 1;
        run.args.checksum = 1;
        run.args.checkLba = 1;
        run.args.checkTime = 1;
        // Four recorded writes of 16 sectors and one without a length, stamped as the write
        // test left them.
        for (std::uint64_t lba : {2000u, 2016u, 0u, 40000u}) {
            WriteImage(lba, Stamped(lba, 16));
            // 8,192 bytes are the 16 sectors just stamped, so the checks find a valid stamp in
            // each sector a step covers.
            run.replies.seqSteps.push_back({static_cast<std::int64_t>(lba * 512), 8192, kStamp});
        }
        // Inserted at index 2, which moves the steps for LBA 0 and 40000 to 3 and 4. It must cause
        // no read.
        run.replies.seqSteps.insert(run.replies.seqSteps.begin() + 2, {4096, 0, kStamp});
    }
};

TEST_F(SeqReplayTest, ReplaysExactlyTheRecordedOffsetsAndLengthsCheckingEverySector) {
    // Shortens the step at LBA 0 to 8 sectors, so a replay that used one length for all steps
    // would show.
    run.replies.seqSteps[3].length = 4096;
    std::vector<double> percents;
    device.syncCall = [&](const std::function<void()>& update) {
        const double before = run.percent;
        update();
        if (run.percent != before) percents.push_back(run.percent);
    };
    run.percent = -1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    const auto reads = Reads();
    ASSERT_EQ(reads.size(), 4u);
    const std::uint64_t offsets[] = {2000 * 512, 2016 * 512, 0, 40000 * 512};
    const std::uint32_t lengths[] = {8192, 8192, 4096, 8192};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reads[i].offset, offsets[i]) << i;
        EXPECT_EQ(reads[i].length, lengths[i]) << i;
    }
    // Steps 0, 1, 3 and 4 of 5 (the step without a length reports nothing).
    EXPECT_EQ(percents, (std::vector<double>{0, 20, 60, 80, 100}));
    EXPECT_TRUE(run.Has("   Check Time Error : 0"));
    EXPECT_FALSE(run.Has("    ReadBuffer Size : 0 Bytes"));
}

TEST_F(SeqReplayTest, ALoopRepeatedForItsTimeIsAnnouncedAgainAndTheNextLoopReadsOneStep) {
    // The longer steps below reach past the 16 stamped sectors, so the checks have to be off.
    run.args.checksum = run.args.checkLba = run.args.checkTime = 0;
    run.args.loopCount = 2;
    run.args.testSeconds = 1;
    // Longer reads let the second pass in fewer steps: at about 0.5 ms a read, a pass of four
    // takes about 2 ms, which makes some 500 passes.
    for (_ACCESS_STEP& step : run.replies.seqSteps)
        if (step.length != 0) step.length = 262144;
    int announcements = 0;
    device.syncCall = [&](const std::function<void()>& update) {
        // Set to 0 before each update, so that writing the same loop number again still shows as
        // an announcement.
        run.loopNumber = 0;
        update();
        if (run.loopNumber != 0) ++announcements;  // only the loop's update writes it
    };
    EXPECT_EQ(RunTest(), kExecutionPass);
    // Every pass starts with the first step: loop 1's passes, then loop 2's single read.
    const auto reads = Reads();
    std::size_t passes = 0;
    for (const auto& read : reads) passes += read.offset == 2000u * 512 ? 1 : 0;
    EXPECT_GT(passes, 100u);
    EXPECT_EQ(announcements, static_cast<int>(passes));
    // The second loop ends after its first step, unlike in the passes above, where it gets a
    // second of its own.
    EXPECT_EQ(reads.back().offset, 2000u * 512);
    EXPECT_EQ(device.loopValue, 2);
}

TEST_F(SeqReplayTest, AnEmptyQueueReturnsAccessHistoryIsEmptyAndLeavesTheLogAlone) {
    run.replies.seqSteps.clear();
    // A line already in the log shows that the early return neither clears it nor adds a summary.
    run.log.push_back({"earlier line", kColourNormal});
    EXPECT_EQ(RunTest(), 97);
    EXPECT_EQ(run.Texts(), std::vector<std::string>{"earlier line"});
    EXPECT_TRUE(Machine().Records(0).empty());
}

TEST_F(SeqReplayTest, AWrongTimeStampEndsTheRunWithItsLineAndADumpOfTheRead) {
    // The sector has the right LBA and a valid checksum and differs only in the last digit of its
    // time, so the time check alone fails. In the line below, the first time is the one of the
    // step and the second the one read from the sector; LBA 2019 is 0x7E3, in the step that starts
    // at 0x7E0.
    std::vector<std::uint8_t> sector = Stamped(2019, 1, "0703140509008");
    WriteImage(2019, sector);
    EXPECT_EQ(RunTest(), 121);
    const std::string line =
        "Check Time Stamp Error - Lba = 0x7E3 , Time[Write - Read] = [0703140509007 - "
        "0703140509008] (Start Lba = 0x7E0)";
    EXPECT_EQ(run.IndexOf(line), 0);
    EXPECT_EQ(run.ColourOf(line), kColourError);
    EXPECT_TRUE(run.Has("   Check Time Error : 1"));
    const auto dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    // The 16 sectors of the step, the whole read and not just the bad sector.
    EXPECT_EQ(std::filesystem::file_size(DumpFolder() + "/" + dumps[0]), 8192u);
}

TEST_F(SeqReplayTest, AFailedReadIsSentAgainAfterTenSecondsAndPassesOnItsResend) {
    // The fault strikes once, so the resend of the same step succeeds.
    AddDataError(2016, 1);
    const std::int64_t before = Machine().NowNanoseconds();
    EXPECT_EQ(RunTest(), kExecutionPass);
    const std::vector<std::string> expected = {
        std::string("ReadFile Error - Lba : 0x7E0 , ") + kCrcError,
        "Delay 10 Sec.",
        "Retry Lba: 0x7E0 , Len: 0x10 (Sectors)",
        "Total Read Commands : 5",
    };
    const auto texts = run.Texts();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4), expected);
    EXPECT_TRUE(run.Has("       Total Failed : 1"));
    EXPECT_TRUE(run.Has("        Retry Count : 1"));
    // The ten seconds pass on the simulated clock, which the test reads before and after the run.
    EXPECT_GE(Machine().NowNanoseconds() - before, 10'000'000'000);
}

TEST_F(SeqReplayTest, TheSaveLogFileHasOneLinePerReadWithItsBytesAndTheStepsStamp) {
    std::vector<std::uint8_t> bytes(8192);
    // 251 does not divide the sector size, so the pattern differs from sector to sector and the
    // last eight bytes tell where the read ended: byte 8,184 is 8,184 - 32 * 251 = 152, or 98 in
    // hexadecimal, the first of the second group in the line.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k % 251);
    WriteImage(2000, bytes);
    const std::string logPath = Temp().Path() + "/replay.log";
    // The pattern has overwritten the stamps at LBA 2000, so the checks would end the run.
    run.args.checksum = run.args.checkLba = run.args.checkTime = 0;
    run.args.saveLog = 1;
    run.args.logPath = logPath;
    // Keeps the step at LBA 2000 alone, so the file must hold a single line. The numbers in it are
    // hexadecimal: 7D0 is the LBA and 10 stands for 16 sectors.
    run.replies.seqSteps.resize(1);
    run.args.ataTransfer = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    std::ifstream file(logPath);
    std::stringstream text;
    text << file.rdbuf();
    // A pass-through read moves the whole length.
    EXPECT_EQ(text.str(),
              "7D0 , 10 , 10 , 00 01 02 03 04 05 06 07  , 98 99 9A 9B 9C 9D 9E 9F  , "
              "0703140509007\n");
}

}  // namespace
