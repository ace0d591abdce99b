// The random write test end to end on a simulated machine: writes to a test file on a volume and
// to a raw drive, the read-back and compare with its dumps, the retries of failed writes, the
// loops with their progress and ends, and the end of a run (summary, limits, totals).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/test_run.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/media_run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
using platform::sim::FaultType;
using platform::sim::FileFault;
using platform::sim::FileFaultType;
using platform::sim::MakeFault;
using testsupport::MediaRun;

namespace fs = std::filesystem;

// Disk 0 holds C:, disk 1 (32 MiB) is free for raw writes.
constexpr const char* kMachine = R"({
  "disks": [
    { "number": 0, "bus": "sata", "drive": { "sectors": 262144 } },
    { "number": 1, "bus": "sata", "drive": { "sectors": 65536 } }
  ],
  "volumes": [ { "letter": "C", "disk": 0, "freeBytes": 1073741824, "totalBytes": 2147483648 } ]
})";

// 8 MiB is 16384 sectors of 512 bytes, or 16 commands of 512 KiB. Several tests count on these
// figures as literals, such as the 16 steps, the Lbas 16382 and 16383 and the 8.00 MB in the
// summary, so a new size means changing them too.
constexpr std::int64_t kFileBytes = 8 * 1048576;  // the test file of most tests
// Must match the 65536 sectors of disk 1 in kMachine, since it is handed to RandomWrite as the
// size of the raw target.
constexpr std::int64_t kRawBytes = 65536LL * 512;

// One device and one MediaRun serve a whole test. OnFile and OnRawDrive reopen the target and call
// RandomWrite directly; the log, steps and totals then stay in the MediaRun for the checks.
// Neither helper resets the device, the log or the faults, so a test that runs twice has to clear
// or replace what would carry over.
class RandomWriteTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        // A fatal assertion, because nothing below makes sense without the machine; gtest skips
        // the test body when SetUp fails this way.
        ASSERT_NE(UseMachineText(kMachine), nullptr);
        const std::uint32_t seed[4] = {123456789u, 362436069u, 521288629u, 88675123u};
        // A fixed seed in place of a varying one. It is set once per test, and the helpers do not
        // set it again between two runs of the same test.
        std::copy(std::begin(seed), std::end(seed), device.randomState);
        // Dumps of this test's own, apart from those of tests running beside it.
        dumps = Temp().Path() + "/dumps/";
        fs::create_directories(dumps);
        device.dumpFolder = dumps;
        // The write scan's parameters on an 8 MiB file: 16 commands of 512 KiB.
        run.args.transferKB = 512;
        // 16 commands are no multiple of 5, so the 8 MB goal is reached inside a batch: 5 + 5 + 5
        // + 1. Tests that count flushes or loops depend on this.
        run.args.commandCount = 5;
        run.args.targetMB = 8;
        run.args.randomWords = 1;
        run.args.flushWriteOnly = 1;
        run.args.recordSteps = 1;
    }
    // The handles go first, while the base fixture is still up.
    void TearDown() override {
        CloseHandles();
        SimMachineFixture::TearDown();
    }

    // The test file C:\rw.tmp of kFileBytes, opened as the front end opens it.
    std::uint8_t OnFile() { return OnFile(run); }
    // Returns the result of RandomWrite, or 0xFF if the target could not be prepared, a value no
    // test expects. CREATE_ALWAYS empties the file a former run left, so each call starts on a new
    // file. Only the MediaRun changes with the argument; the device is shared.
    std::uint8_t OnFile(MediaRun& with) {
        CloseHandles();
        file =
            CreateFile("C:\\rw.tmp", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING);
        disk = CreateFile("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
        std::int64_t position = 0;
        // The new file has length 0. Moving the pointer to kFileBytes and setting the end there
        // gives it its full size before the run, so the size passed to RandomWrite is true.
        if (file == INVALID_HANDLE_VALUE || disk == INVALID_HANDLE_VALUE ||
            !SetFilePointerEx(file, kFileBytes, &position, FILE_BEGIN) || !SetEndOfFile(file))
            return 0xFF;
        return RandomWrite(device, file, disk, with.args, kFileBytes, 512);
    }

    // Safe to call repeatedly: both handles go back to INVALID_HANDLE_VALUE, so none is closed
    // twice. Each helper calls it before opening, which also lets a test switch between the file
    // and the raw drive.
    void CloseHandles() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (disk != INVALID_HANDLE_VALUE) CloseHandle(disk);
        file = disk = INVALID_HANDLE_VALUE;
    }

    // Raw disk 1 as both handles.
    std::uint8_t OnRawDrive() { return OnRawDrive(run); }
    // The one handle is passed as both target and disk but kept only in disk; file stays invalid,
    // so CloseHandles closes it once.
    std::uint8_t OnRawDrive(MediaRun& with) {
        CloseHandles();
        disk = CreateFile("\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
        if (disk == INVALID_HANDLE_VALUE) return 0xFF;
        // Cleared just before the run, so that Media and AtaCommands count this run alone, even
        // when a test calls the helper in a loop.
        Machine().ClearRecords(1);
        return RandomWrite(device, disk, disk, with.args, kRawBytes, 512);
    }

    // Reads through the host path with a plain stream instead of the platform's file calls. A
    // short read leaves zeros at the end of the vector, which still has the full length asked for.
    std::vector<std::uint8_t> FileBytes(std::uint64_t offset, std::uint32_t length) const {
        std::ifstream in(ResolveRootPath("C:\\rw.tmp"), std::ios::binary);
        std::vector<std::uint8_t> bytes(length);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(bytes.data()), length);
        return bytes;
    }

    // Sorted because a directory iterator gives no fixed order. Names starting with _RBuf_ come
    // before those with _WBuf_, and the compare test takes its two dumps by that order.
    std::vector<std::string> Dumps() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dumps))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The next `times` reads of the test file return data that differs from what was written.
    void CorruptReadBacks(int times) {
        FileFault fault;
        fault.type = FileFaultType::CorruptRead;
        fault.fileName = "rw.tmp";
        fault.times = times;
        Machine().AddFileFault(fault);
    }

    // The stream-buffer iterators take the bytes as they are, white space included. A file that
    // cannot be opened gives an empty vector, so callers check the size first.
    std::vector<std::uint8_t> Dump(const std::string& name) const {
        std::ifstream in(dumps + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Copies the media records of one disk in one direction. ATA commands are counted by
    // AtaCommands instead, so a test that must prove no write took place by either path needs
    // both.
    std::vector<sim::MediaTransferRecord> Media(int number, bool writes) const {
        std::vector<sim::MediaTransferRecord> found;
        for (const sim::ControlRecord& record : Machine().Records(number))
            if (record.media && record.media->write == writes) found.push_back(*record.media);
        return found;
    }

    // Entry 6 of the current task file is the command register in the Windows ATA pass-through
    // layout. The tests look for 0x35 (WRITE DMA EXT), 0xCA (WRITE DMA), 0xC8 (READ DMA) and 0xE7
    // (FLUSH CACHE).
    int AtaCommands(int number, std::uint8_t command) const {
        int count = 0;
        for (const sim::ControlRecord& record : Machine().Records(number))
            if (record.ata && record.ata->current[6] == command) ++count;
        return count;
    }

    DiskDevice device{"\\\\.\\PhysicalDrive1"};
    MediaRun run;
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE disk = INVALID_HANDLE_VALUE;
    std::string dumps;
};

// ---------------------------------------------------------------------------------------------
// A clean run

TEST_F(RandomWriteTest, TheDataGoalEndsACleanRunAfterItsBytesWithEveryWriteReadBackEqual) {
    std::vector<double> percents;
    std::vector<int> loops;
    // update() comes first so that the percent and loop number are read after the update has been
    // applied, not before.
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        percents.push_back(run.percent);
        loops.push_back(run.loopNumber);
    };
    EXPECT_EQ(OnFile(), kExecutionPass);

    // Batches of 5, 5, 5 and 1: loop number 1 each time; percent k / 16 after command k.
    ASSERT_EQ(run.randomSteps.size(), 16u);
    for (const _ACCESS_STEP& step : run.randomSteps) {
        EXPECT_EQ(step.length, 524288u);
        // The file is opened with FILE_FLAG_NO_BUFFERING, which on Windows demands offsets and
        // lengths in whole sectors.
        EXPECT_EQ(step.byteOffset % 512, 0);
        // Start positions 0 .. N - 1025: no write runs past the end of the file.
        EXPECT_LE(step.byteOffset / 512, kFileBytes / 512 - 1025);
    }
    // Several updates can carry the same percent, so equal neighbours are folded into one and the
    // zeros dropped. What remains is one value per command: 6.25, 12.5 and so on up to 100.
    std::vector<double> commandPercents;
    for (double p : percents)
        if (p > 0.0 && (commandPercents.empty() || commandPercents.back() != p))
            commandPercents.push_back(p);
    ASSERT_EQ(commandPercents.size(), 16u);
    EXPECT_DOUBLE_EQ(commandPercents[0], 6.25);
    EXPECT_DOUBLE_EQ(commandPercents[15], 100.0);
    EXPECT_EQ(std::count(loops.begin(), loops.end(), 2), 0);
    EXPECT_EQ(device.percentText, "100.0");

    // The last write's data is on the medium.
    const _ACCESS_STEP& last = run.randomSteps.back();
    // Only the last write can be checked this way: a later random write may have overlapped an
    // earlier one, and the write buffer is compared as it stands after the run.
    const std::vector<std::uint8_t> written(device.writeBuffer, device.writeBuffer + 524288);
    EXPECT_EQ(FileBytes(static_cast<std::uint64_t>(last.byteOffset), 524288), written);

    // The summary: 36 lines, the labels' ":" in column 22.
    ASSERT_GE(run.log.size(), 36u);
    const std::vector<std::string> texts = run.Texts();
    const std::vector<std::string> summary(texts.end() - 36, texts.end());
    const std::vector<std::string> fixed = {
        "Total Write Commands : 16",     "  Total Write Failed : 0", " Write Error Message : ",
        "  Write Failure Rate : 0.00%",  "         Retry Count : 0", "      SenseKey Retry : 0",
        "            SenseKey : 0xFFFF", "       Valid Command :",   "               Count = 16"};
    for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(summary[i], fixed[i]) << i;
    EXPECT_EQ(summary[12], "    Total Write Data :                 8.00 MB");
    EXPECT_EQ(summary[18], " Total Read Commands : 16");
    EXPECT_EQ(summary[19], "   Total Read Failed : 0");
    EXPECT_EQ(summary[20], "  Read Error Message : ");
    EXPECT_EQ(summary[21], "Total Compare Failed : 0");
    EXPECT_EQ(summary[22], "   Read Failure Rate : 0.00%");
    EXPECT_EQ(summary[24], "               Count = 16");
    EXPECT_EQ(summary[28], "     Total Read Data :                 8.00 MB");
    EXPECT_EQ(summary[34].rfind("          Start Date : 20", 0), 0u);
    EXPECT_EQ(summary[35].rfind("            End Date : 20", 0), 0u);
    EXPECT_EQ(run.ColourOf("       Valid Command :"), 0xFFFF);
    EXPECT_EQ(run.ColourOf("Total Compare Failed : 0"), 0xFFFF00);
    EXPECT_GT(run.rdt.randomWrite.writeRate, 0.0);
    EXPECT_GT(run.rdt.randomWrite.readRate, 0.0);
    EXPECT_EQ(run.rdt.randomWrite.bytes, 0);  // no accumulation asked
    EXPECT_TRUE(Dumps().empty());
}

TEST_F(RandomWriteTest, AWriteOnlyRunReadsNothingBackAndPrintsTheWriteBlockAndTheDates) {
    run.args.writeOnly = 1;
    // With accumulation on, the run adds to the stored total. The start value of 1000 tells adding
    // from overwriting: 1000 + 8388608 = 8389608.
    run.args.accumulate = 1;
    run.rdt.randomWrite.bytes = 1000;
    EXPECT_EQ(OnFile(), kExecutionPass);
    const std::vector<std::string> texts = run.Texts();
    ASSERT_GE(texts.size(), 20u);
    // The label is 23 characters long. Joining it to the rest of the same line compares the label
    // only and leaves the measured rate open.
    EXPECT_EQ(texts[texts.size() - 3],
              "  Min. Transfer Rate : " + texts[texts.size() - 3].substr(23));
    EXPECT_EQ(texts[texts.size() - 2].rfind("          Start Date : ", 0), 0u);
    EXPECT_FALSE(run.Has(" Total Read Commands : 0"));
    EXPECT_EQ(run.rdt.randomWrite.readRate, 0.0);
    EXPECT_EQ(run.rdt.randomWrite.bytes, 1000 + 8 * 1048576);
}

// ---------------------------------------------------------------------------------------------
// Failed writes: the retry policy

TEST_F(RandomWriteTest, AFailedWriteEndsRetriesOrPassesByItsErrorAndTheRetryBudget) {
    struct Case {
        const char* name;
        std::uint32_t error;
        int times;  // 0: every write
        std::uint8_t result;
        int delays;
        std::uint64_t writes;
    };
    // Failed tries count as write commands. Two failures and 16 good writes make 18; in the last
    // case the first write and its three retries make 4, with one delay before each retry.
    const Case cases[] = {
        {"a time-out is never retried", 1460, 0, 108, 0, 1},
        {"two failures are retried and the run passes", 1117, 2, kExecutionPass, 2, 18},
        {"the fourth failure of a run ends it", 1117, 0, 13, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault with times 0 does not run out, so it has to go before the next case adds its
        // own.
        Machine().ClearFileFaults();
        FileFault fault;
        fault.fileName = "rw.tmp";
        fault.error = c.error;
        fault.times = c.times;
        Machine().AddFileFault(fault);
        MediaRun again;
        // The copied arguments still point at the log, steps and totals of run. They are
        // redirected to those of again, or the cases would mix their lines and the checks below
        // would look at empty ones.
        again.args = run.args;
        again.args.log = &again.log;
        again.args.randomSteps = &again.randomSteps;
        again.args.rdt = &again.rdt;
        const std::uint8_t result = OnFile(again);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(again.Count("Delay 10 Sec."), c.delays);
        EXPECT_TRUE(again.Has(Formatted("Total Write Commands : %d", int(c.writes))));
        // The first command is the one that fails, so its step gives the Lba of the failure line
        // and also of the retry line: a retry repeats the same place and length, 0x400 = 1024
        // sectors = 512 KiB.
        const std::string lba = LbaText(again.randomSteps[0].byteOffset / 512);
        const std::string failure =
            "WriteFile Error - Lba : 0x" + lba + " , " +
            (c.error == 1460 ? "Error Code : <1460> -- This operation returned because "
                               "the timeout period expired."
                             : "Error Code : <1117> -- The request could not be "
                               "performed because of an I/O device error.");
        EXPECT_EQ(again.ColourOf(failure), 255);
        if (c.delays > 0) {
            EXPECT_EQ(again.ColourOf("Retry Lba: 0x" + lba + " , Len: 0x400 (Sectors)"), 0xFFFFFF);
            EXPECT_TRUE(again.Has(Formatted("         Retry Count : %d", c.delays)));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The read-back and compare

TEST_F(RandomWriteTest, ACorruptedReadBackEndsTheRunWithDataCompareErrorAndDumpsBothBuffers) {
    FileFault fault;
    fault.type = FileFaultType::CorruptRead;
    fault.fileName = "rw.tmp";
    // One byte is altered, and the comparison of the dumps at the end must find exactly this index
    // and no other.
    fault.byteOffset = 4000;
    fault.times = 1;
    Machine().AddFileFault(fault);
    EXPECT_EQ(OnFile(), 14);
    // Without continueOnError the first mismatch ends the run, so there is a single step and a
    // single write command.
    EXPECT_EQ(run.randomSteps.size(), 1u);
    EXPECT_TRUE(run.Has("Total Compare Failed : 1"));
    EXPECT_TRUE(run.Has("Total Write Commands : 1"));
    // This local hides the member of the same name; Dump still joins the names to the member's
    // folder.
    const std::vector<std::string> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0].rfind("_RBuf_", 0), 0u);
    EXPECT_EQ(dumps[1].rfind("_WBuf_", 0), 0u);
    const std::vector<std::uint8_t> read = Dump(dumps[0]);
    const std::vector<std::uint8_t> written = Dump(dumps[1]);
    ASSERT_EQ(read.size(), 524288u);
    ASSERT_EQ(written.size(), 524288u);
    std::vector<std::size_t> differences;
    for (std::size_t i = 0; i < read.size(); ++i)
        if (read[i] != written[i]) differences.push_back(i);
    EXPECT_EQ(differences, std::vector<std::size_t>{4000});
}

TEST_F(RandomWriteTest, WithContinueOnErrorAMismatchIsCountedDumpedAndTheRunGoesOn) {
    // Two of the 16 read-backs are bad and the other 14 compare equal, so the run still reaches
    // its data goal and passes.
    CorruptReadBacks(2);
    run.args.continueOnError = 1;
    EXPECT_EQ(OnFile(), kExecutionPass);
    EXPECT_TRUE(run.Has("Total Compare Failed : 2"));
    EXPECT_TRUE(run.Has("Total Write Commands : 16"));
    // The tolerated read-backs count in the read data.
    EXPECT_TRUE(run.Has("     Total Read Data :                 8.00 MB"));
    EXPECT_GE(Dumps().size(), 2u);
}

// A dump folder that a user's link refuses refuses both dumps of every mismatch alike: a run
// tells it once, however many mismatches it goes on over, and the next run tells it again.
TEST_F(RandomWriteTest, ARefusedDumpFolderIsToldOnceInARunOfManyMismatchesAndAgainInTheNext) {
    // A link in a folder anyone may write counts as a user's.
    const std::string open = Temp().Path() + "/open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);
    fs::create_directories(Temp().Path() + "/elsewhere");
    fs::create_directory_symlink(Temp().Path() + "/elsewhere", open + "/run");
    device.dumpFolder = open + "/";
    // The folder and this name together give open/run, which is the link itself.
    device.dumpName = "run";
    const std::string refused = "SaveBuf Folder : " + open +
                                "/run - not a dump folder of this program (a link on its path, or "
                                "a folder closed to it), left as it is : move it elsewhere, then "
                                "start the test again";
    // Three mismatches with two dumps each make six refused dumps, yet the line may appear once.
    CorruptReadBacks(3);
    run.args.continueOnError = 1;
    EXPECT_EQ(OnFile(), kExecutionPass);
    EXPECT_TRUE(run.Has("Total Compare Failed : 3"));
    EXPECT_EQ(run.Count(refused), 1);
    EXPECT_EQ(run.ColourOf(refused), 255);

    // The first run used up its three faults, so they are added again. The device is the same one,
    // which shows that the line is held back per run and not for the device's lifetime.
    CorruptReadBacks(3);
    MediaRun again;
    again.args = run.args;
    again.args.log = &again.log;
    again.args.randomSteps = &again.randomSteps;
    again.args.rdt = &again.rdt;
    EXPECT_EQ(OnFile(again), kExecutionPass);
    EXPECT_TRUE(again.Has("Total Compare Failed : 3"));
    EXPECT_EQ(again.Count(refused), 1);
    EXPECT_TRUE(fs::is_empty(Temp().Path() + "/elsewhere")) << "a dump was made through the link";
}

// ---------------------------------------------------------------------------------------------
// The ATA path and the flush by FLUSH CACHE

TEST_F(RandomWriteTest, TheAtaPathWithATestFileIsRefusedBeforeAnyCommand) {
    run.args.ataTransfer = 1;
    // OnFile does not clear records as OnRawDrive does, so it is done here for the disk under the
    // volume.
    Machine().ClearRecords(0);
    EXPECT_EQ(OnFile(), kExecutionFail);
    EXPECT_EQ(run.ColourOf("Parameter Error - ATA Transfer Needs The Raw Drive As Target"), 255);
    EXPECT_TRUE(Media(0, true).empty());
    EXPECT_EQ(AtaCommands(0, 0x35), 0);
    // The refusal comes before the summary too: not even an all-zero one is printed.
    EXPECT_FALSE(run.Has("Total Write Commands : 0"));
}

TEST_F(RandomWriteTest, ParameterSetsThatCouldNeverEndOrDivideByZeroAreRefusedBeforeAnyWrite) {
    struct Case {
        const char* line;
        void (*set)(MediaTestArgs&);
    };
    // Each entry spoils one setting of otherwise valid arguments. With 0 commands per batch, for
    // example, no bytes would ever be added towards the 8 MB goal.
    const Case cases[] = {
        {"Parameter Error - Command Count 0 With A Time Limit Or Data Amount",
         [](MediaTestArgs& a) { a.commandCount = 0; }},
        {"Parameter Error - Loop Count Below 1 With A Data Amount",
         [](MediaTestArgs& a) { a.loopCount = 0; }},
        {"Parameter Error - Transfer Length Is 0", [](MediaTestArgs& a) { a.transferKB = 0; }},
        {"Parameter Error - Random Length Out Of Range",
         [](MediaTestArgs& a) {
             a.randomLength = 1;
             a.maxRandomSectors = -1;
         }},
    };
    for (const Case& c : cases) {
        MediaRun refused;
        refused.args = run.args;
        refused.args.log = &refused.log;
        refused.args.randomSteps = &refused.randomSteps;
        c.set(refused.args);
        EXPECT_EQ(OnRawDrive(refused), kExecutionFail) << c.line;
        EXPECT_EQ(refused.ColourOf(c.line), 255) << c.line;
        // The refusal is the whole log, with no summary after it.
        EXPECT_EQ(refused.log.size(), 1u) << c.line;
        EXPECT_TRUE(Media(1, true).empty()) << c.line;
    }
}

TEST_F(RandomWriteTest, TheAtaPathWritesFlushesAndReadsBackOnTheRawDrive) {
    run.args.ataTransfer = 1;
    // Of the flushes counted below, 16 belong to the read-backs. Only the three full batches of 5
    // add one each, since the 16th write reaches the goal inside the fourth batch: 16 + 3 = 19.
    run.args.ataFlush = 1;
    run.log.push_back({"earlier line", kColourNormal});
    EXPECT_EQ(OnRawDrive(), kExecutionPass);
    // A target below 128,000,000,000 bytes takes the 28-bit WRITE DMA and READ DMA.
    EXPECT_GE(AtaCommands(1, 0xCA), 16);
    EXPECT_EQ(AtaCommands(1, 0xCA), AtaCommands(1, 0xC8));
    // One flush before each read-back and one after each batch.
    EXPECT_EQ(AtaCommands(1, 0xE7), 16 + 3);
    // A passing FLUSH CACHE leaves the log as it was.
    EXPECT_TRUE(run.Has("earlier line"));
    EXPECT_TRUE(run.Has("Total Compare Failed : 0"));
}

TEST_F(RandomWriteTest, AFailedAtaWriteKeepsItsCodeAndItsLineThroughAPassingFlush) {
    run.args.ataTransfer = 1;
    run.args.ataFlush = 1;
    auto fault = MakeFault(FaultType::AtaError);
    // Limits the fault to WRITE DMA, so the FLUSH CACHE that follows still passes and could hide
    // the error if its result replaced the write's.
    fault.command = 0xCA;
    Machine().AddFault(1, fault);
    const std::uint8_t result = OnRawDrive();
    EXPECT_NE(result, kExecutionPass);
    // The flush is sent once even though the write failed.
    EXPECT_EQ(AtaCommands(1, 0xE7), 1);
    EXPECT_EQ(run.ColourOf("WriteFileATA Error - Lba : 0x" + device.lbaText), 255);
    // Unlike the failed WriteFile with error 1117, this failure leads to no delay and retry.
    EXPECT_FALSE(run.Has("Delay 10 Sec."));
}

// ---------------------------------------------------------------------------------------------
// Ranges, stops and limits

TEST_F(RandomWriteTest, RangesWithoutRoomForACommandNeverWriteOutsideThem) {
    struct Case {
        const char* name;
        std::int64_t startLba, endLba;
        std::uint8_t result;
        const char* line;
    };
    // Both ends are inclusive and a command is 1024 sectors. 100 to 1123 is exactly 1024, and
    // start positions 0 .. N - 1025 then leave none; 100 to 200 is only 101 sectors; 70000 lies
    // past the drive's 65536. A null line means that only the result is checked.
    const Case cases[] = {
        {"a range exactly one command long has no start position", 100, 1123, kExceptionOccur,
         "DiskDevice-RandomWrite Exception Error : "},
        {"a shorter range is refused", 100, 200, 73,
         "Parameter Error - Lba Range Shorter Than One Transfer"},
        {"a start beyond the target", 70000, 70001, 73, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share run, so a line from the case before could otherwise satisfy the search.
        run.log.clear();
        run.args.startLba = c.startLba;
        run.args.endLba = c.endLba;
        EXPECT_EQ(OnRawDrive(), c.result);
        EXPECT_TRUE(Media(1, true).empty());
        if (c.line != nullptr) {
            bool found = false;
            // Compared as a prefix, because the exception line may go on with further text.
            for (const std::string& text : run.Texts()) found |= text.rfind(c.line, 0) == 0;
            EXPECT_TRUE(found);
        }
    }
}

TEST_F(RandomWriteTest, AStopRequestEndsTheRunBeforeTheNextCommandWithUserCancel) {
    int updates = 0;
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        // The request is made from within an update, in the middle of the run, and once only,
        // because the counter equals 4 a single time.
        if (++updates == 4) device.CancelTest();
    };
    EXPECT_EQ(OnFile(), kUserCancel);
    // The run takes the stop request back when it ends, so the next run on this device is not
    // cancelled by it.
    EXPECT_EQ(device.stopFlag.load(), 0);
    EXPECT_LT(run.randomSteps.size(), 16u);
    EXPECT_TRUE(run.Has(Formatted("Total Write Commands : %d", int(run.randomSteps.size()))));
}

TEST_F(RandomWriteTest, AWriteLimitEndsTheRunAfterTheCommandThatReachesIt) {
    // 1 MB is two commands of 512 KB. The limit comes before the 8 MB goal, and the progress is
    // still brought to 100.0.
    run.args.writeLimitMB = 1;
    EXPECT_EQ(OnFile(), kExecutionPass);
    EXPECT_EQ(run.randomSteps.size(), 2u);
    EXPECT_EQ(device.percentText, "100.0");

    // Reached by earlier runs: no command at all and an empty start date.
    run.log.clear();
    // The limit also counts bytes written by the sequential test: 1048576 is the whole 1 MB, so it
    // is reached before the first command.
    run.rdt.seqWrite.bytes = 1048576;
    EXPECT_EQ(OnFile(), kExecutionPass);
    // The two steps of the first run were not cleared here, so this also shows that a run empties
    // the list itself.
    EXPECT_TRUE(run.randomSteps.empty());
    EXPECT_TRUE(run.Has("Total Write Commands : 0"));
    EXPECT_TRUE(run.Has("          Start Date : "));
}

TEST_F(RandomWriteTest, AnUnopenableSaveLogGivesUnableToSaveFileAfterAnAllZeroSummary) {
    run.args.saveLog = 1;
    // The parent folders do not exist, so the log file cannot be created.
    run.args.logPath = Temp().Path() + "/missing/folder/log.txt";
    EXPECT_EQ(OnFile(), 89);
    EXPECT_TRUE(run.randomSteps.empty());
    EXPECT_TRUE(run.Has("Total Write Commands : 0"));
    EXPECT_TRUE(run.Has("            End Date : "));
}

TEST_F(RandomWriteTest, RandomLengthsStayWithinTheirUnitsAndAreCutAtTheTargetsEnd) {
    run.args.randomLength = 1;
    run.args.maxRandomSectors = 64;
    // With no data goal, the command count alone ends the run, after 200 commands.
    run.args.targetMB = 0;
    run.args.commandCount = 200;
    run.args.transferKB = 0;
    run.args.sectorsPerCommand = 1;
    // Two sectors: every command starts at the first and is cut at the file's end.
    run.args.startLba = 16382;
    run.args.endLba = 16383;
    EXPECT_EQ(OnFile(), kExecutionPass);
    ASSERT_EQ(run.randomSteps.size(), 200u);
    std::set<std::uint32_t> lengths;
    for (const _ACCESS_STEP& step : run.randomSteps) {
        EXPECT_EQ(step.byteOffset, 16382 * 512);
        lengths.insert(step.length);
    }
    // A drawn length of 1 sector gives 512 bytes; any from 2 to 64 is cut to the two sectors left,
    // 1024 bytes. 200 draws are enough for both to turn up.
    EXPECT_EQ(lengths, (std::set<std::uint32_t>{512, 1024}));
}

// ---------------------------------------------------------------------------------------------
// Through the front end

TEST_F(RandomWriteTest, TheFrontEndRunsOnTestTmpOfTheFirstVolumeAndDeletesIt) {
    run.args.testFileName = "Test.tmp";
    // 8192 KB is the same 8 MiB as kFileBytes, hence again 16 commands. Here the front end
    // creates, opens and deletes the file, and the fixture's own handles stay unused.
    run.args.testFileKB = 8192;
    run.args.devicePath = "\\\\.\\PhysicalDrive0";
    Machine().ClearRecords(0);
    EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), kExecutionPass);
    EXPECT_TRUE(run.Has("Create File : C:\\Test.tmp"));
    EXPECT_TRUE(run.Has("Total Write Commands : 16"));
    EXPECT_FALSE(fs::exists(ResolveRootPath("C:\\Test.tmp")));
    // Nothing went to the disk's sectors outside the file system.
    EXPECT_TRUE(Media(0, true).empty());
}

}  // namespace
