// The random read test end to end on a simulated drive: its random-address loop, its replay of
// recorded steps with their sector checks and the retry policy, and the end of a run (limits,
// summary, totals, the SaveLog file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/program_folders.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/media_drive_fixture.h"
#include "tests/support/media_run.h"

namespace {

using namespace platform;
using platform::sim::FaultType;
using platform::sim::MakeFault;
using testsupport::MediaRun;

// 65,536 sectors (32 MiB) for the random reads; the brand's vendor protocol answers the sense
// query with the value the test sets.
constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ]
})";
// Has to agree with the sector count in kMachine: the tests use 65535 as the last LBA and this
// value, 33,554,432, as the end of the target.
constexpr std::int64_t kDiskBytes = 65536LL * 512;

// 20 us and 524,288 bytes at 550 MB/s: the modelled time of one 512 KiB read.
constexpr double kReadSeconds = 973251e-9;

// Holds what the tests of both modes share: the simulated drive, a generator in a known state and
// one call that runs RandomRead on the fixture's own run.
class RandomReadTest : public testsupport::MediaDriveFixture {
  protected:
    void SetUp() override {
        SetUpDrive(kMachine);
        // The drive is set up first and the state set afterwards, so each test enters its run with
        // the same four words.
        const std::uint32_t seed[4] = {123456789u, 362436069u, 521288629u, 88675123u};
        std::copy(std::begin(seed), std::end(seed), device.randomState);
    }

    // The same handle serves as the target to read and as the raw drive. Settings go in through
    // run.args, while log lines, progress and totals come back in run, so a test changes run.args
    // before this call and reads run after it.
    std::uint8_t RunTest(std::int64_t diskBytes = kDiskBytes, std::uint32_t sectorBytes = 512) {
        return RandomRead(device, disk, disk, run.args, diskBytes, sectorBytes);
    }
};

// ---------------------------------------------------------------------------------------------
// The random-address loop

TEST_F(RandomReadTest, TheReadScanReadsWholeTransfersAtRandomSectorsUntilItsTimeHasPassed) {
    run.ReadScan(1);
    EXPECT_EQ(RunTest(), kExecutionPass);

    // 1 s at 973.251 us a command: the 1,028th command is the one during which the time ran out.
    const auto reads = Reads();
    ASSERT_EQ(reads.size(), 1028u);
    // A set keeps each start once. More than 1000 different starts among 1028 reads show that the
    // addresses spread over the range and are not repeated from a short cycle.
    std::set<std::uint64_t> starts;
    for (const auto& read : reads) {
        EXPECT_EQ(read.length, 524288u);
        EXPECT_EQ(read.offset % 512, 0u);
        // 65,536 sectors less one transfer of 1,024: starts 0 to 64,511.
        EXPECT_LE(read.offset / 512, 64511u);
        starts.insert(read.offset);
    }
    EXPECT_GT(starts.size(), 1000u);
    EXPECT_EQ(run.percent, 100.0);
    EXPECT_EQ(run.loopNumber, 1);
    // The run's variables are not the drive object's to write after the run.
    EXPECT_EQ(device.percentTarget, nullptr);
    EXPECT_EQ(device.lbaTarget, nullptr);

    // The figures follow from one read: 1028 times 0.5 MB is 514.00 MB, and 512 KB in 973.251 us
    // is 526071.90 KB/s. All reads take equally long, so maximum, minimum and average agree, and
    // the run of just over 1 s ends one second after its start. 0xFFFF stands in the SenseKey line
    // when no sense query was made.
    const std::vector<std::string> expected = {
        "Total Read Commands : 1028",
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
        "              Count = 1028",
        "                Max = 0.97 ms",
        "                Min = 0.97 ms",
        "            Average = 0.97 ms",
        "    Total Read Data :               514.00 MB",
        "      Transfer Rate :            526071.90 KB/s",
        " Max. Tx. Read Data :                 0.50 MB",
        " Max. Transfer Rate :            526071.90 KB/s",
        " Min. Tx. Read Data :                 0.50 MB",
        " Min. Transfer Rate :            526071.90 KB/s",
        "    ReadBuffer Size : 524288 Bytes",
        "         Start Date : 2024-07-03 14:05:09",
        "           End Date : 2024-07-03 14:05:10",
    };
    EXPECT_EQ(run.Texts(), expected);
    // One colour per line of `expected`, in the same order: index 10 is the "Valid Command :"
    // heading, 11 to 14 are its four values, and the last two are the dates.
    const int colours[] = {0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00,
                           0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF,   0xFFFFFF,
                           0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFF00, 0xFFFF00, 0xFFFF00,
                           0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00, 0xF0CAA6, 0xF0CAA6};
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(run.log[i].colour, colours[i]) << i;
    EXPECT_NEAR(run.rdt.randomRead.rate, 512 / kReadSeconds, 1e-6);
}

TEST_F(RandomReadTest, AFailedReadEndsTheRunWithReadFileCommandFailedAndNoRetry) {
    auto fault = MakeFault(FaultType::AtaError);
    // The fault spans LBA 0 to 65535, so the first read fails wherever the random address falls.
    fault.ataErrorRegister = 0x40;
    fault.firstLba = 0;
    fault.lastLba = 65535;
    Machine().AddFault(0, fault);
    run.ReadScan(60);
    EXPECT_EQ(RunTest(), 12);

    ASSERT_EQ(Reads().size(), 1u);
    // The address cannot be foreseen here, so it is taken from lbaText, which still holds the LBA
    // of the last command after the run.
    const std::string line = "ReadFile Error - Lba : 0x" + device.lbaText +
                             " , Error Code : <23> -- Data error (cyclic redundancy check).";
    EXPECT_EQ(run.ColourOf(line), kColourError);
    EXPECT_EQ(run.IndexOf(line), 0);
    EXPECT_TRUE(run.Has("Total Read Commands : 1"));
    EXPECT_TRUE(run.Has("       Total Failed : 1"));
    EXPECT_TRUE(
        run.Has("      Error Message : Error Code : <23> -- Data error (cyclic redundancy "
                "check)."));
    EXPECT_TRUE(run.Has("       Failure Rate : 100.00%"));
    // These are the start values of the two minimums. A failed command does not count as a valid
    // one, so nothing has lowered them.
    EXPECT_TRUE(run.Has("                Min = 3600000.00 ms"));
    EXPECT_TRUE(run.Has(" Min. Transfer Rate :          99999999.00 KB/s"));
    EXPECT_FALSE(run.Has("Delay 10 Sec."));
    EXPECT_LT(run.percent, 100.0);
}

TEST_F(RandomReadTest, AFixedLengthNeverReadsTheLastSectorsOfItsRange) {
    // LBAs 100 to 199 in 8-sector commands: 92 start positions, 100 to 191.
    run.args.startLba = 199;  // given the wrong way round
    // The two bounds are put in order by the run; as given they would describe an empty range.
    run.args.endLba = 100;
    run.args.sectorsPerCommand = 8;
    // 2000 commands over 92 positions are about 21 for each, enough for the lowest and the highest
    // start both to turn up.
    run.args.commandCount = 2000;
    EXPECT_EQ(RunTest(), kExecutionPass);
    std::uint64_t lowest = UINT64_MAX, highest = 0;
    for (const auto& read : Reads()) {
        EXPECT_EQ(read.length, 4096u);
        lowest = std::min<std::uint64_t>(lowest, read.offset / 512);
        highest = std::max<std::uint64_t>(highest, read.offset / 512);
    }
    EXPECT_EQ(lowest, 100u);
    // The number of starts is 100 - 8 = 92, so the highest is 100 + 91 = 191. A read from there
    // ends at LBA 198, and LBA 199 is never read.
    EXPECT_EQ(highest, 191u);
    EXPECT_TRUE(run.Has("    ReadBuffer Size : 4096 Bytes"));
}

TEST_F(RandomReadTest, RandomLengthsRunFromOneSectorToTheLongestAndAreCutAtTheTargetsEnd) {
    // Ten start sectors before the end, lengths of 1 to 64 sectors.
    run.args.startLba = 65526;
    run.args.endLba = 65535;
    run.args.sectorsPerCommand = 1;
    run.args.randomLength = 1;
    // Most lengths up to 64 sectors are longer than what is left of the target. A length of 30
    // drawn at LBA 65526 is cut to 10 sectors, and at LBA 65530 to 6.
    run.args.maxRandomSectors = 64;
    run.args.commandCount = 3000;
    EXPECT_EQ(RunTest(), kExecutionPass);
    std::set<std::uint32_t> lengths;
    bool endsAtTheEnd = false;
    for (const auto& read : Reads()) {
        EXPECT_LE(read.offset + read.length, static_cast<std::uint64_t>(kDiskBytes));
        EXPECT_EQ(read.length % 512, 0u);
        endsAtTheEnd = endsAtTheEnd || read.offset + read.length == kDiskBytes;
        // Only reads from the first start sector are collected, since a later start has fewer
        // sectors left and would blur the upper bound of ten.
        if (read.offset == 65526u * 512) lengths.insert(read.length);
    }
    EXPECT_TRUE(endsAtTheEnd);
    // From the first start sector nothing is cut below ten sectors: 1 to 10.
    EXPECT_EQ(*lengths.begin(), 512u);
    EXPECT_EQ(*lengths.rbegin(), 5120u);
}

TEST_F(RandomReadTest, ProgressCountsCommandsPerLoopAndReachesAHundredAtTheEnd) {
    run.args.sectorsPerCommand = 8;
    run.args.commandCount = 4;
    run.args.loopCount = 2;
    std::vector<double> percents;
    std::vector<int> loops;
    // The device hands each update of the run's variables to syncCall as a function. The hook has
    // to call it, or the run's values would never change, and it compares them before and after to
    // record the changes alone.
    device.syncCall = [&](const std::function<void()>& update) {
        const double before = run.percent;
        const int loopBefore = run.loopNumber;
        update();
        if (run.percent != before) percents.push_back(run.percent);
        if (run.loopNumber != loopBefore) loops.push_back(run.loopNumber);
    };
    // A value the run never sets, so that the first 0 counts as a change and is recorded.
    run.percent = -1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // Progress is the number of commands done out of the four in a loop. It falls back to 0 with
    // the second loop, and 100 comes once, when the whole run is over.
    EXPECT_EQ(percents, (std::vector<double>{0, 25, 50, 75, 0, 25, 50, 75, 100}));
    EXPECT_EQ(loops, (std::vector<int>{1, 2}));
    EXPECT_EQ(Reads().size(), 8u);
}

// Two reads of 512 KB make up the 1 MB. The data amount decides here, and the command count of 1
// does not stop the run after the first read.
TEST_F(RandomReadTest, ADataAmountEndsTheRunAsSoonAsItIsRead) {
    run.args.transferKB = 512;
    run.args.targetMB = 1;
    run.args.commandCount = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(Reads().size(), 2u);
    EXPECT_EQ(run.percent, 100.0);
}

TEST_F(RandomReadTest, AStopRequestEndsTheRunAtTheNextCommandWithUserCancelAndItsSummary) {
    run.ReadScan(60);
    int updates = 0;
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        // The third LBA update comes just before the third read.
        if (++updates == 6) device.CancelTest();
    };
    EXPECT_EQ(RunTest(), kUserCancel);
    EXPECT_EQ(Reads().size(), 3u);
    EXPECT_TRUE(run.Has("Total Read Commands : 3"));
    EXPECT_LT(run.percent, 100.0);
    // The run takes the request back when it ends, so the flag does not linger on the device.
    EXPECT_EQ(device.stopFlag.load(), 0);
}

TEST_F(RandomReadTest, AReadLimitAlreadyReachedRunsNoCommandAndPassesUnlessTheRateMustBeHigher) {
    // Each pair is a lower rate limit and the result it gives. With no command the measured rate
    // is 0, which keeps a limit of 0 but is below 10 and gives 49.
    for (const auto& [rateLow, result] : {std::pair{0, 1}, std::pair{10, 49}}) {
        MediaRun limited;
        limited.ReadScan(60);
        limited.args.readLimitMB = 1;
        limited.args.rateLow = rateLow;
        // The limit also counts data from earlier sequential reads: these 1,048,576 bytes are the
        // whole 1 MB before the random read has begun.
        limited.rdt.seqRead.bytes = 1048576;
        EXPECT_EQ(RandomRead(device, disk, disk, limited.args, kDiskBytes, 512), result);
        EXPECT_TRUE(Reads().empty());
        EXPECT_EQ(limited.percent, 100.0);
        EXPECT_TRUE(limited.Has("Total Read Commands : 0"));
        EXPECT_TRUE(limited.Has("       Failure Rate : 0.00%"));
        EXPECT_TRUE(limited.Has("                Min = 3600000.00 ms"));
        EXPECT_TRUE(limited.Has("            Average = 0.00 ms"));
        EXPECT_TRUE(limited.Has(" Min. Transfer Rate :          99999999.00 KB/s"));
        EXPECT_TRUE(limited.Has("         Start Date : "));
    }
}

TEST_F(RandomReadTest, AReadLimitEndsTheRunWhenEarlierRunsAndThisOneReachIt) {
    run.ReadScan(60);
    run.args.readLimitMB = 1;
    // Half of the 1 MB limit is already used, so the first 524288-byte read reaches it and no
    // second one is sent.
    run.rdt.randomRead.bytes = 524288;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(Reads().size(), 1u);
}

TEST_F(RandomReadTest, APassedRunIsCheckedAgainstItsLimitsInOrderTheFirstBrokenDeciding) {
    // Every command takes 0.973 ms at 526,072 KB/s; `slowFirst` makes the first one 2 ms longer.
    const struct {
        int rateHigh, rateLow, accessTimeHigh, accessTimeLow;
        bool slowFirst;
        std::uint8_t result;
    } cases[] = {
        {600000, 500000, 1, 0, false, 1},  // every limit kept
        {500000, 0, 0, 0, false, 50},      // faster than allowed
        {0, 600000, 0, 0, false, 49},      // slower than asked
        {0, 0, 2, 0, true, 52},            // one command longer than 2 ms
        {0, 0, 0, 1, false, 51},           // a command shorter than 1 ms
        {500000, 0, 0, 1, false, 50},      // two broken: the rate comes first
        {-1, 0, 0, 0, false, 1},           // a negative limit acts as a huge one
        {0, -1, 0, 0, false, 49},
    };
    for (const auto& c : cases) {
        // Drops the delay of an earlier row, which would otherwise be able to slow a later one.
        Machine().ClearFaults(0);
        if (c.slowFirst) {
            auto delay = MakeFault(FaultType::Delay);
            delay.seconds = 0.002;
            // Only one command is delayed: it takes about 2.97 ms and passes the 2 ms limit, while
            // the other two stay at 0.97 ms. The limit is therefore held against the longest
            // command and not the average.
            delay.times = 1;
            Machine().AddFault(0, delay);
        }
        // A new MediaRun for each row gives it an empty log and its own settings and totals.
        MediaRun limited;
        limited.ReadScan(0);
        limited.args.commandCount = 3;
        limited.args.rateHigh = c.rateHigh;
        limited.args.rateLow = c.rateLow;
        limited.args.accessTimeHigh = c.accessTimeHigh;
        limited.args.accessTimeLow = c.accessTimeLow;
        EXPECT_EQ(RandomRead(device, disk, disk, limited.args, kDiskBytes, 512), c.result)
            << c.rateHigh << " " << c.rateLow << " " << c.accessTimeHigh << " " << c.accessTimeLow;
    }
}

TEST_F(RandomReadTest, TheTotalsKeepTheLastRateAndGrowOnlyWhenRunsAccumulate) {
    run.ReadScan(0);
    run.args.commandCount = 2;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_NEAR(run.rdt.randomRead.rate, 512 / kReadSeconds, 1e-6);
    // Without accumulate the run stores its rate but adds nothing to the byte total.
    EXPECT_EQ(run.rdt.randomRead.bytes, 0);
    run.args.accumulate = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(RunTest(), kExecutionPass);
    // Two accumulating runs of two reads each give four transfers. The first run, made before
    // accumulate was set, is not among them.
    EXPECT_EQ(run.rdt.randomRead.bytes, 4 * 524288);
    EXPECT_EQ(run.rdt.randomRead.failures, 0);
    EXPECT_NEAR(run.rdt.randomRead.seconds, 4 * kReadSeconds, 1e-9);
    EXPECT_EQ(run.rdt.seqRead.bytes, 0);
}

TEST_F(RandomReadTest, AStartPastTheLastLbaReturnsLbaErrorWithoutASummary) {
    run.ReadScan(60);
    // LBAs count from 0, so 65536 is the first one past the end. The run is refused before it logs
    // anything, unlike a short range, which leaves a line.
    run.args.startLba = 65536;
    run.args.endLba = 70000;
    EXPECT_EQ(RunTest(), 73);
    EXPECT_TRUE(run.log.empty());
    EXPECT_TRUE(Reads().empty());
}

TEST_F(RandomReadTest, ARangeOfExactlyOneTransferHasNoStartPositionAndEndsAsAnException) {
    run.ReadScan(60);
    run.args.startLba = 1000;
    run.args.endLba = 2023;  // 1,024 sectors: one 512 KiB transfer
    // The range holds 1024 sectors and a transfer takes 1024, which leaves 1024 - 1024 = 0 start
    // positions. Choosing an address then throws; the run catches the exception, logs two lines
    // and still writes its summary.
    EXPECT_EQ(RunTest(), kExceptionOccur);
    EXPECT_TRUE(Reads().empty());
    ASSERT_GE(run.log.size(), 2u);
    EXPECT_EQ(
        run.log[0].text,
        "DiskDevice-RandomRead VCL Exception Error : std::domain_error - No start position in "
        "the Lba range");
    // Only the beginning of the line is compared, so the test does not depend on which error code
    // follows it.
    EXPECT_EQ(run.log[1].text.rfind("DiskDevice-RandomRead Exception Error : Error Code : <", 0),
              0u);
    EXPECT_TRUE(run.Has("Total Read Commands : 0"));
}

// LBAs 1000 to 1010 are 11 sectors against a transfer of 1024. This is found before the loop
// starts, so a single line is logged and no summary, where a range of exactly one transfer gets as
// far as the exception.
TEST_F(RandomReadTest, ARangeShorterThanOneTransferIsRefusedWithLbaError) {
    run.ReadScan(60);
    run.args.startLba = 1000;
    run.args.endLba = 1010;
    EXPECT_EQ(RunTest(), 73);
    EXPECT_EQ(run.Texts(),
              std::vector<std::string>{"Parameter Error - Lba Range Shorter Than One Transfer"});
    EXPECT_TRUE(Reads().empty());
}

TEST_F(RandomReadTest, ParametersThatWouldDivideByZeroNeverEndOrMisaddressAreRefusedFirst) {
    // A second handle to the same drive. Passed as the target while `disk` stays the raw drive, it
    // gives the row with otherTarget a target that differs from the drive handle.
    const HANDLE file = CreateFile("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE);
    const struct {
        const char* line;
        // A plain function pointer is enough, because the lambdas in the rows capture nothing.
        void (*set)(MediaTestArgs&);
        std::uint32_t sectorBytes;
        bool otherTarget;
    } cases[] = {
        {"Parameter Error - Bytes Per Sector Is 0", [](MediaTestArgs&) {}, 0, false},
        {"Parameter Error - Transfer Length Is 0", [](MediaTestArgs& a) { a.transferKB = 0; }, 512,
         false},
        {"Parameter Error - Command Count 0 With A Time Limit Or Data Amount",
         [](MediaTestArgs& a) { a.commandCount = 0; }, 512, false},
        {"Parameter Error - Loop Count Below 1 With A Data Amount",
         [](MediaTestArgs& a) {
             a.loopCount = 0;
             a.targetMB = 1;
         },
         512, false},
        {"Parameter Error - Random Length Out Of Range",
         [](MediaTestArgs& a) {
             a.randomLength = 1;
             a.maxRandomSectors = -1;
         },
         512, false},
        {"Parameter Error - ATA Transfer Needs The Raw Drive As Target",
         [](MediaTestArgs& a) { a.ataTransfer = 1; }, 512, true},
        {"Parameter Error - ATA Transfer Needs 512-Byte Sectors",
         [](MediaTestArgs& a) { a.ataTransfer = 1; }, 4096, false},
        {"Parameter Error - Sectors Too Small For The Sector Checks",
         [](MediaTestArgs& a) { a.checkLba = 1; }, 16, false},
    };
    for (const auto& c : cases) {
        MediaRun refused;
        refused.ReadScan(60);
        c.set(refused.args);
        EXPECT_EQ(RandomRead(device, c.otherTarget ? file : disk, disk, refused.args, kDiskBytes,
                             c.sectorBytes),
                  kExecutionFail)
            << c.line;
        // The log must hold this line and nothing else, so a refused run writes no summary.
        EXPECT_EQ(refused.Texts(), std::vector<std::string>{c.line});
        EXPECT_EQ(refused.ColourOf(c.line), kColourError);
    }
    // The drive has no record at all after every row, so the parameters are checked before a
    // command of any kind goes out.
    EXPECT_TRUE(Machine().Records(0).empty());
    CloseHandle(file);
}

TEST_F(RandomReadTest, TheAtaPathReadsThroughTheDriveHandleAndEndsWithTheTransfersResult) {
    run.ReadScan(0);
    run.args.ataTransfer = 1;
    run.args.commandCount = 3;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // No file read: a 32 MiB target takes 28-bit READ DMA in pieces of 128 KiB.
    EXPECT_TRUE(Reads().empty());
    // Byte 6 of the task file is the command register, and C8h is READ DMA. A 512 KiB transfer
    // takes four pieces of 128 KiB, so three commands give twelve.
    int dmaReads = 0;
    for (const auto& record : Machine().Records(0))
        if (record.ata && record.ata->current[6] == 0xC8) ++dmaReads;
    EXPECT_EQ(dmaReads, 3 * 4);

    MediaRun failing;
    failing.ReadScan(60);
    failing.args.ataTransfer = 1;
    auto fault = MakeFault(FaultType::AtaError);
    fault.ataErrorRegister = 0x40;
    Machine().AddFault(0, fault);
    const std::uint8_t result = RandomRead(device, disk, disk, failing.args, kDiskBytes, 512);
    EXPECT_NE(result, kExecutionPass);
    // 12 is the result of a failed file read. The ATA path must hand on the result of its own
    // transfer instead.
    EXPECT_NE(result, 12);
    EXPECT_TRUE(failing.Has("ReadFileATA Error - Lba : 0x" + device.lbaText));
    EXPECT_FALSE(failing.Has("Delay 10 Sec."));
}

// ---------------------------------------------------------------------------------------------
// The replay of recorded steps

class ReplayTest : public RandomReadTest {
  protected:
    // The base set-up comes first because WriteImage needs the drive. Afterwards the replay and
    // all three sector checks are on, and a test that puts unstamped or longer data on the disk
    // has to switch the checks off again.
    void SetUp() override {
        RandomReadTest::SetUp();
        run.args.replaySteps = 1;
        run.args.checksum = 1;
        run.args.checkLba = 1;
        run.args.checkTime = 1;
        // Four recorded writes of 16 sectors, stamped as the write test left them.
        for (std::uint64_t lba : {2000u, 100u, 40000u, 7u}) {
            // The same stamp goes into the sectors and into the step, since the time check
            // compares the two. A step holds its offset and length in bytes: LBA 2000 becomes
            // 1,024,000, and 16 sectors become 8192. The LBAs are deliberately out of order, so
            // that a sorted replay would show.
            const std::string stamp = "0703140509007";
            WriteImage(lba, Stamped(lba, 16, stamp));
            run.randomSteps.push_back({static_cast<std::int64_t>(lba * 512), 8192, stamp});
        }
    }
};

TEST_F(ReplayTest, AnEmptyQueueReturnsAccessHistoryIsEmptyAndLeavesTheLogAlone) {
    run.randomSteps.clear();
    // The line stands for output of an earlier run; finding it unchanged shows that the early
    // return comes before the log is cleared or written.
    run.log.push_back({"earlier line", kColourNormal});
    EXPECT_EQ(RunTest(), 97);
    EXPECT_EQ(run.Texts(), std::vector<std::string>{"earlier line"});
    EXPECT_TRUE(Machine().Records(0).empty());
}

TEST_F(ReplayTest, ReplaysTheStepsInTheirOrderCheckingEverySector) {
    std::vector<double> percents;
    device.syncCall = [&](const std::function<void()>& update) {
        const double before = run.percent;
        update();
        if (run.percent != before) percents.push_back(run.percent);
    };
    // Lets the first 0 be recorded as a change.
    run.percent = -1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    const auto reads = Reads();
    // An ASSERT, because the lines below index the reads and need all four of them.
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].offset, 2000u * 512);
    EXPECT_EQ(reads[1].offset, 100u * 512);
    EXPECT_EQ(reads[2].offset, 40000u * 512);
    EXPECT_EQ(reads[3].offset, 7u * 512);
    EXPECT_EQ(percents, (std::vector<double>{0, 25, 50, 75, 100}));
    // In a replay this line shows 0, although steps of 8192 bytes were read.
    EXPECT_TRUE(run.Has("    ReadBuffer Size : 0 Bytes"));
    EXPECT_TRUE(run.Has("   Check Time Error : 0"));
}

TEST_F(ReplayTest, AFactorChoosesHowManyStepsAreReadStartingAgainAfterTheLast) {
    // The factor multiplies the number of entries and the fraction is dropped: 5 * 0.5 is 2, the
    // first step and the empty one, so one read. 5 * 2.0 is 10 entries with two empty ones, so
    // eight reads, and 5 * 0.1 is 0.
    run.randomSteps.insert(run.randomSteps.begin() + 1, {4096, 0, "0703140509007"});
    for (const auto& [factor, reads] :
         {std::pair{0.5, 1u}, std::pair{1.0, 4u}, std::pair{2.0, 8u}, std::pair{0.1, 0u}}) {
        // Reads() looks at the drive's records, so those of the previous factor have to go first.
        Machine().ClearRecords(0);
        MediaRun replay;
        replay.args = run.args;
        // The copied args still point at the log of `run`. The pointer is moved so that the new
        // lines land in replay.log, while the steps go on coming from run.randomSteps.
        replay.args.log = &replay.log;
        replay.args.randomSteps = &run.randomSteps;
        replay.args.replayFactor = factor;
        EXPECT_EQ(RandomRead(device, disk, disk, replay.args, kDiskBytes, 512), kExecutionPass);
        // Five entries, one of them without a length: it counts but reads nothing.
        EXPECT_EQ(Reads().size(), reads) << factor;
    }
}

TEST_F(ReplayTest, ADataAmountPassedEndsThePassAndEachLaterLoopReadsOneStep) {
    // The checks are off because the steps become far longer than the 16 sectors that were
    // stamped.
    run.args.checksum = run.args.checkLba = run.args.checkTime = 0;
    run.args.targetMB = 1;
    run.args.loopCount = 3;
    // 768 sectors a step: the third read passes 1 MiB (1.125 MiB) and ends the first pass.
    for (_ACCESS_STEP& step : run.randomSteps) step.length = 393216;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // Three reads in the first loop and one in each of the two later loops, where the amount is
    // already passed after the first step: 3 + 1 + 1 = 5.
    EXPECT_EQ(Reads().size(), 5u);
    EXPECT_EQ(run.percent, 100.0);

    // 512 KiB steps reach exactly 1 MiB with the second read: the run leaves at once.
    MediaRun exact;
    exact.args = run.args;
    exact.args.log = &exact.log;
    exact.args.randomSteps = &run.randomSteps;
    for (_ACCESS_STEP& step : run.randomSteps) step.length = 524288;
    Machine().ClearRecords(0);
    EXPECT_EQ(RandomRead(device, disk, disk, exact.args, kDiskBytes, 512), kExecutionPass);
    // Landing exactly on the amount leaves the whole run, so the second and third loops do not
    // start, unlike in the case above where the amount was overshot.
    EXPECT_EQ(Reads().size(), 2u);
}

TEST_F(ReplayTest, EachFailedCheckEndsTheRunWithItsLineResultAndADumpOfTheRead) {
    const struct {
        const char* name;
        std::uint64_t badSector;  // of the first step, at LBA 2000 (7D0h)
        // Damages one good sector. The LBA and time rows append a fresh checksum afterwards,
        // because otherwise the checksum check would fail first and hide the check under test. The
        // checksum row leaves it stale on purpose.
        void (*spoil)(std::vector<std::uint8_t>&, DiskDevice&);
        std::uint8_t result;
        const char* line;
    } cases[] = {
        {"checksum", 3, [](std::vector<std::uint8_t>& s, DiskDevice&) { s[100] ^= 1; }, 67,
         "CheckSum Compare Error - Lba = 0x7D3 (Start Lba = 0x7D0)"},
        {"lba", 2,
         [](std::vector<std::uint8_t>& s, DiskDevice& d) {
             s[7] = 0x55;
             d.AppendChecksum(s.data(), 510);
         },
         73, "Check Lba Error - Lba = 0x7D2 (Start Lba = 0x7D0)"},
        {"time", 5,
         [](std::vector<std::uint8_t>& s, DiskDevice& d) {
             // The 13 characters of the stamp lie in bytes 12 to 24, so this changes its last
             // digit and turns ...007 into ...008.
             s[24] = '8';
             d.AppendChecksum(s.data(), 510);
         },
         121,
         "Check Time Stamp Error - Lba = 0x7D5 , Time[Write - Read] = [0703140509007 - "
         "0703140509008] (Start Lba = 0x7D0)"},
    };
    for (const auto& c : cases) {
        // Old dumps are removed so that exactly one file can be expected for each row.
        std::filesystem::remove_all(DumpFolder());
        std::vector<std::uint8_t> sector = Stamped(2000 + c.badSector, 1, "0703140509007");
        c.spoil(sector, device);
        WriteImage(2000 + c.badSector, sector);
        MediaRun replay;
        replay.args = run.args;
        replay.args.log = &replay.log;
        replay.args.randomSteps = &run.randomSteps;
        EXPECT_EQ(RandomRead(device, disk, disk, replay.args, kDiskBytes, 512), c.result) << c.name;
        EXPECT_EQ(replay.ColourOf(c.line), kColourError) << c.name;
        const auto dumps = Dumps();
        ASSERT_EQ(dumps.size(), 1u) << c.name;
        EXPECT_EQ(dumps[0].rfind("_RBuf_20240703", 0), 0u) << dumps[0];
        // The dump holds the whole read of 16 sectors and not just the bad one.
        EXPECT_EQ(std::filesystem::file_size(DumpFolder() + "/" + dumps[0]), 8192u);
        // Puts the good sector back; otherwise the next row would meet this damage as well as its
        // own.
        WriteImage(2000 + c.badSector, Stamped(2000 + c.badSector, 1, "0703140509007"));
    }
}

TEST_F(ReplayTest, WithContinueOnErrorAFailedCheckOnlyCounts) {
    std::vector<std::uint8_t> sector = Stamped(2002, 1, "0703140509007");
    sector[7] = 0x55;  // the LBA, and so the checksum too
    WriteImage(2002, sector);
    run.args.continueOnError = 1;
    // One changed byte spoils two checks of the same sector. Both are counted, the run still
    // passes, and all four steps are read.
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_TRUE(run.Has("     Checksum Error : 1"));
    EXPECT_TRUE(run.Has("    Check Lba Error : 1"));
    EXPECT_EQ(Reads().size(), 4u);
}

TEST_F(ReplayTest, WithoutLbaCheckNoTimeStampIsCompared) {
    // The stamp differs from the one in the step, and checkTime is still on. With checkLba off the
    // difference is not looked at, so the time check depends on the LBA check.
    std::vector<std::uint8_t> sector = Stamped(2002, 1, "0703140509999");
    WriteImage(2002, sector);
    run.args.checkLba = 0;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_TRUE(run.Has("   Check Time Error : 0"));
}

TEST_F(ReplayTest, TheSaveLogFileHasOneLinePerReadWithItsBytesAndTheStepsStamp) {
    // 16 sectors at LBA 2000 (7D0h) whose byte k holds k mod 251.
    std::vector<std::uint8_t> bytes(8192);
    // The pattern length 251 does not divide 512, so sectors differ from one another and the
    // logged bytes show where in the read they come from.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k % 251);
    WriteImage(2000, bytes);
    const std::string logPath = Temp().Path() + "/replay.log";
    run.args.checksum = run.args.checkLba = run.args.checkTime = 0;
    run.args.saveLog = 1;
    // The spaces around the path have to be trimmed by the run, or the file would not be found
    // under logPath.
    run.args.logPath = "  " + logPath + " ";
    run.randomSteps.resize(1);
    EXPECT_EQ(RunTest(), kExecutionPass);
    std::ifstream file(logPath);
    std::stringstream text;
    text << file.rdbuf();
    // The numbers are hexadecimal: LBA 7D0h and 10h for 16 sectors. Then come the first eight and
    // the last eight bytes of the read: byte 8184 holds 8184 mod 251 = 152, which is 98h, and byte
    // 8191 holds 9Fh.
    EXPECT_EQ(text.str(),
              "7D0 , 10 , 10 , 00 01 02 03 04 05 06 07  , 98 99 9A 9B 9C 9D 9E 9F  , "
              "0703140509007\n");
}

TEST_F(ReplayTest, ASaveLogThatCannotBeOpenedGivesUnableToSaveFileAfterTheSummary) {
    run.args.saveLog = 1;
    run.args.logPath = Temp().Path() + "/no/such/folder/replay.log";
    // A leftover rate from an earlier run, which must be replaced by 0 even though this run reads
    // nothing.
    run.rdt.randomRead.rate = 123;
    EXPECT_EQ(RunTest(), 89);
    // The log file is opened before the first command, so failing to open it costs no read. The
    // full summary of 24 lines is still written.
    EXPECT_TRUE(Reads().empty());
    EXPECT_EQ(run.log.size(), 24u);
    EXPECT_TRUE(run.Has("Total Read Commands : 0"));
    EXPECT_EQ(run.rdt.randomRead.rate, 0.0);
}

TEST_F(ReplayTest, ASaveLogAskedForWithABlankPathWritesNoFile) {
    run.args.saveLog = 1;
    // After trimming nothing is left of the path, which counts as no file and not as an error: the
    // run passes where an unopenable path gives 89.
    run.args.logPath = "   ";
    EXPECT_EQ(RunTest(), kExecutionPass);
    // The length text is in hexadecimal sectors, so 16 sectors read as "10".
    EXPECT_EQ(device.lengthText, "10");
}

// ---------------------------------------------------------------------------------------------
// The retry policy of the replay

TEST_F(ReplayTest, FailedReadsAreSentAgainAfterTenSecondsAtMostThreeTimesARun) {
    run.args.checksum = run.args.checkLba = run.args.checkTime = 0;
    auto fault = MakeFault(FaultType::AtaError);
    fault.ataErrorRegister = 0x40;
    fault.firstLba = 2000;  // the first step fails twice, the second step twice more
    // The retries are counted over the whole run. LBA 2000 fails twice and passes on its second
    // resend, which uses two of the three. LBA 100 fails, gets the last resend, fails again and
    // ends the run: five commands, four failures, three retries.
    fault.times = 2;
    Machine().AddFault(0, fault);
    fault.firstLba = 100;
    Machine().AddFault(0, fault);
    const std::int64_t before = Machine().NowNanoseconds();
    EXPECT_EQ(RunTest(), 12);

    const std::vector<std::string> texts = run.Texts();
    const std::vector<std::string> expected = {
        "ReadFile Error - Lba : 0x7D0 , Error Code : <23> -- Data error (cyclic redundancy check).",
        "Delay 10 Sec.",
        "Retry Lba: 0x7D0 , Len: 0x10 (Sectors)",
        "ReadFile Error - Lba : 0x7D0 , Error Code : <23> -- Data error (cyclic redundancy check).",
        "Delay 10 Sec.",
        "Retry Lba: 0x7D0 , Len: 0x10 (Sectors)",
        "ReadFile Error - Lba : 0x64 , Error Code : <23> -- Data error (cyclic redundancy check).",
        "Delay 10 Sec.",
        "Retry Lba: 0x64 , Len: 0x10 (Sectors)",
        "ReadFile Error - Lba : 0x64 , Error Code : <23> -- Data error (cyclic redundancy check).",
        "Total Read Commands : 5",
    };
    ASSERT_GE(texts.size(), expected.size());
    // Compares the first eleven lines only; the last of them opens the summary, so no further
    // retry line can stand between the last error and the summary.
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 11), expected);
    EXPECT_EQ(run.ColourOf("Delay 10 Sec."), kColourNormal);
    EXPECT_EQ(run.ColourOf("Retry Lba: 0x7D0 , Len: 0x10 (Sectors)"), kColourNormal);
    EXPECT_TRUE(run.Has("       Total Failed : 4"));
    EXPECT_TRUE(run.Has("        Retry Count : 3"));
    // Three pauses of 10 s make 30 s. They are measured on the clock of the simulated machine.
    EXPECT_GE(Machine().NowNanoseconds() - before, 30'000'000'000);
}

TEST_F(ReplayTest, AReadThatPassesOnItsResendCountsTwoCommandsAndOneFailure) {
    run.args.checksum = run.args.checkLba = run.args.checkTime = 0;
    auto fault = MakeFault(FaultType::AtaError);
    fault.ataErrorRegister = 0x40;
    fault.firstLba = 2000;
    fault.times = 1;
    Machine().AddFault(0, fault);
    EXPECT_EQ(RunTest(), kExecutionPass);
    // Four steps and one resend make five commands. The failure stays in the count although the
    // resend passed, and the result is still a pass.
    EXPECT_TRUE(run.Has("Total Read Commands : 5"));
    EXPECT_TRUE(run.Has("       Total Failed : 1"));
    EXPECT_TRUE(run.Has("        Retry Count : 1"));
    EXPECT_EQ(Reads().size(), 5u);
}

TEST_F(ReplayTest, ATimeoutOfTheSystemEndsTheRunAtOnceWithTheTimeoutResult) {
    // Each of these system errors is treated as a timeout. It gives 107 instead of the 12 of other
    // failed reads, and no pause or resend follows.
    for (std::uint32_t error : {121u, 1460u, 1121u, 258u}) {
        Machine().ClearFaults(0);
        auto fault = MakeFault(FaultType::CallFails);
        fault.error = error;
        Machine().AddFault(0, fault);
        MediaRun replay;
        replay.args = run.args;
        replay.args.log = &replay.log;
        replay.args.randomSteps = &run.randomSteps;
        EXPECT_EQ(RandomRead(device, disk, disk, replay.args, kDiskBytes, 512), 107) << error;
        EXPECT_FALSE(replay.Has("Delay 10 Sec.")) << error;
        EXPECT_TRUE(replay.Has("        Retry Count : 0")) << error;
    }
}

TEST_F(ReplayTest, WithContinueOnErrorNoReadIsSentAgain) {
    auto fault = MakeFault(FaultType::AtaError);
    fault.ataErrorRegister = 0x40;
    fault.firstLba = 2000;
    Machine().AddFault(0, fault);
    // A failed read is counted and the replay goes on to the next step, so the run passes in spite
    // of it.
    run.args.continueOnError = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_FALSE(run.Has("Delay 10 Sec."));
    EXPECT_TRUE(run.Has("        Retry Count : 0"));
    EXPECT_TRUE(run.Has("       Total Failed : 1"));
}

TEST_F(ReplayTest, TheSenseQueryDecidesBeforeAResend) {
    auto failing = MakeFault(FaultType::AtaError);
    failing.ataErrorRegister = 0x40;
    failing.firstLba = 2000;
    failing.times = 1;

    // A drive that answers 2: the value is logged and the run ends without a resend.
    Machine().AddFault(0, failing);
    auto vendor = Machine().Disk(0)->Drive().Config().vendor;
    // The answer of the sense query is changed in a copy of the drive's vendor settings, which
    // takes effect once SetVendor hands it back.
    vendor.senseValue = 2;
    Machine().Disk(0)->Drive().SetVendor(vendor);
    run.args.senseRetry = 1;
    // The query itself worked, but its non-zero answer rules out a resend, so the run ends with
    // the result of the failed read.
    EXPECT_EQ(RunTest(), 12);
    EXPECT_EQ(run.ColourOf("SenseKey : 0x0002"), kColourNormal);
    EXPECT_TRUE(run.Has("           SenseKey : 0x0002"));
    EXPECT_FALSE(run.Has("Delay 10 Sec."));

    // A drive that answers 0: "SenseKey : 0x0000", the pause, the resend, which passes.
    Machine().AddFault(0, failing);
    vendor.senseValue = 0;
    Machine().Disk(0)->Drive().SetVendor(vendor);
    MediaRun zero;
    zero.args = run.args;
    zero.args.log = &zero.log;
    zero.args.randomSteps = &run.randomSteps;
    EXPECT_EQ(RandomRead(device, disk, disk, zero.args, kDiskBytes, 512), kExecutionPass);
    const int sense = zero.IndexOf("SenseKey : 0x0000");
    ASSERT_GE(sense, 0);
    // The three lines must follow each other directly: the query is answered first, and only then
    // come the pause and the resend.
    EXPECT_EQ(zero.log[static_cast<std::size_t>(sense) + 1].text, "Delay 10 Sec.");
    EXPECT_EQ(zero.log[static_cast<std::size_t>(sense) + 2].text,
              "Retry Lba: 0x7D0 , Len: 0x10 (Sectors)");
    EXPECT_TRUE(zero.Has("           SenseKey : 0x0000"));
}

TEST_F(ReplayTest, ASenseQueryThatNeverPassesIsRepeatedThreeTimesThenEndsTheRun) {
    auto failing = MakeFault(FaultType::AtaError);
    failing.ataErrorRegister = 0x40;
    failing.firstLba = 2000;
    Machine().AddFault(0, failing);
    // Leaves the sense queries without an answer, so none passes, which is different from a query
    // that is answered with a non-zero value.
    Machine().AddFault(0, MakeFault(FaultType::VendorUnanswered));
    run.args.senseRetry = 1;
    // The run reports the failed read, 12, and not the failure of the query.
    EXPECT_EQ(RunTest(), 12);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int index = run.IndexOf("Request Sense Key Retry Seq. = " + std::to_string(attempt));
        ASSERT_GE(index, 0) << attempt;
        // Each repeat of the query is followed by its own pause.
        EXPECT_EQ(run.log[static_cast<std::size_t>(index) + 1].text, "Delay 10 Sec.");
    }
    EXPECT_FALSE(run.Has("Request Sense Key Retry Seq. = 4"));
    // The read is not resent after the third try, because a resend needs a query that was
    // answered. The sense value keeps its start value 0xFFFF for the same reason.
    EXPECT_FALSE(run.Has("Retry Lba: 0x7D0 , Len: 0x10 (Sectors)"));
    EXPECT_TRUE(run.Has("     SenseKey Retry : 3"));
    EXPECT_TRUE(run.Has("           SenseKey : 0xFFFF"));
}

}  // namespace
