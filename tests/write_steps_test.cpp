// The steps both write tests take for one command, on a simulated drive: the write on either path
// with its failure lines, the flush, the stamps, the SaveLog line, and the read-back check with its
// compare and dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/read_back_compare.h"
#include "disklib/media_tests/read_transfer.h"
#include "disklib/media_tests/test_run.h"
#include "disklib/media_tests/write_buffer_fill.h"
#include "disklib/media_tests/write_flush.h"
#include "disklib/media_tests/write_transfer.h"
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

// The drive the simulator builds for each test: 65,536 sectors on disk number 0, the number
// AddFault, ClearRecords and Records are given.
constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ]
})";
// The size handed to each TestRun. It has to agree with the sector count in kMachine: 65,536
// sectors of 512 bytes are 33,554,432 bytes.
constexpr std::int64_t kDiskBytes = 65536LL * 512;
// ATA opcodes that pick which command a fault hits. The file-path tests rely on Windows-style file
// transfers reaching the simulated drive as WRITE DMA EXT and READ DMA EXT; a fault set for
// another opcode would leave the transfer untouched.
constexpr std::uint8_t kWriteDmaExt = 0x35;
constexpr std::uint8_t kReadDmaExt = 0x25;
constexpr std::uint8_t kFlushCache = 0xE7;

// The labels of the two tests' data-length lines.
const WriteTransferOptions kSequentialOptions{
    {" (Len [Byte] : 0x", " (Len [Sector] : 0x"}, true, false};
// Unlike the sequential labels, these have no blank before the colon. The expected log lines are
// compared character by character, so the two sets cannot be merged.
const WriteTransferOptions kRandomOptions{{" (Len [Byte]: 0x", " (Len [Sector]: 0x"}, false, true};

// Shared ground for the tests: the base fixture supplies the drive, the device buffers, the
// arguments and the log, while Command() puts a new TestRun and a planned command on top. A test
// usually sets run.args, calls Command(), fills the buffers, adds its faults and then calls the
// step it checks.
class WriteStepsTest : public testsupport::MediaDriveFixture {
  protected:
    void SetUp() override { SetUpDrive(kMachine); }
    // The run was built over the device and the arguments, so it is destroyed before the base
    // class takes its own things down.
    void TearDown() override {
        testRun.reset();
        MediaDriveFixture::TearDown();
    }

    // A run over the simulated drive whose next command writes `length` bytes at `lba`.
    TestRun& Command(std::uint64_t lba, std::uint32_t length) {
        // Each call replaces the run, which gives a test new counters and a new runResult but also
        // ends the life of the run an earlier call returned; a reference kept from that call must
        // not be used again. The log belongs to the fixture and carries over.
        testRun = std::make_unique<TestRun>(device, run.args, disk, disk, kDiskBytes, 512);
        EXPECT_TRUE(device.AllocateWriteBuffer(length));
        EXPECT_TRUE(device.AllocateReadBuffer(length));
        // The command is planned from a byte offset, not an LBA: LBA 0x800 becomes 0x800 * 512 =
        // 0x100000.
        command = MediaCommand::At(static_cast<std::int64_t>(lba * 512), length, 512);
        return *testRun;
    }

    // Arms a fault for a single hit, so a test that needs two failing commands has to add it
    // twice. The parameter hides the member of the same name. Only ShortData callers pass `bytes`,
    // the amount that still gets through.
    void AddFault(FaultType type, std::uint8_t command, std::uint32_t bytes = 0) {
        auto fault = MakeFault(type);
        fault.command = command;
        fault.bytes = bytes;
        fault.times = 1;
        Machine().AddFault(0, fault);
    }

    std::unique_ptr<TestRun> testRun;
    MediaCommand command;  // the command Command() planned
};

// ---------------------------------------------------------------------------------------------
// The write

TEST_F(WriteStepsTest, AFileWriteSendsTheWholeBufferToTheCommandsOffset) {
    TestRun& t = Command(0x800, 0x20000);
    // An unwritten sector reads as zeros here, so a non-zero fill is needed to show that all 256
    // sectors arrived.
    std::memset(device.writeBuffer, 0x5A, 0x20000);
    const WriteOutcome outcome =
        WriteTransfer(t, command, t.writeStats.commandTimer, kSequentialOptions);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.written, 0x20000u);
    EXPECT_GT(outcome.seconds, 0.0);
    EXPECT_EQ(Image(0x800, 0x20000), std::vector<std::uint8_t>(0x20000, 0x5A));
    // A passing write is silent: no line in the log and no change to the run's result.
    EXPECT_TRUE(run.log.empty());
    EXPECT_EQ(t.runResult, kExecutionPass);
}

// Runs one short write under three sets of labels and expects exactly one log line from each, with
// no system error line, since the write itself was not rejected.
TEST_F(WriteStepsTest, AShortFileWriteFailsWithEachTestsDataLengthLine) {
    struct Case {
        const char* name;
        WriteTransferOptions options;
        const char* line;
    };
    // The numbers follow from the halved transfer: 0x20000 bytes asked for are 0x100 sectors, and
    // 0x10000 bytes moved are 0x80. Each is printed with at least six hex digits. The remainder
    // case has a null sector label, which drops the whole sector part from the line.
    const Case cases[] = {
        {"sequential", kSequentialOptions,
         "WriteFile Data Length Error - Lba : 0x800 (Len [Byte] : 0x020000 Actual : 0x010000) "
         "(Len [Sector] : 0x000100 Actual : 0x000080)"},
        {"random", kRandomOptions,
         "WriteFile Data Length Error - Lba : 0x800 (Len [Byte]: 0x020000 Actual : 0x010000) "
         "(Len [Sector]: 0x000100 Actual : 0x000080)"},
        {"remainder",
         {{" (Len : 0x", nullptr}, true, false},
         "WriteFile Data Length Error - Lba : 0x800 (Len : 0x020000 Actual : 0x010000)"},
    };
    for (const Case& c : cases) {
        // The log outlives the run that Command() replaces, so without clearing it the second case
        // would also find the first case's line.
        run.log.clear();
        TestRun& t = Command(0x800, 0x20000);
        // The previous case used up its fault, so each pass arms another.
        AddFault(FaultType::ShortData, kWriteDmaExt, 0x10000);
        const WriteOutcome outcome =
            WriteTransfer(t, command, t.writeStats.commandTimer, c.options);
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.written, 0x10000u) << c.name;
        EXPECT_EQ(run.Texts(), std::vector<std::string>{c.line}) << c.name;
        EXPECT_EQ(run.log[0].colour, 255) << c.name;
        // The failure step decides the result of a short write.
        EXPECT_EQ(t.runResult, kExecutionPass) << c.name;
    }
}

// A rejected write gives two lines, the system error first and then the lengths with nothing
// moved, and keeps the error text on the run. As with a short write, runResult stays at pass after
// the transfer alone.
TEST_F(WriteStepsTest, ARejectedFileWriteLogsTheSystemErrorThenTheLengthsAndSetsTheRetryLength) {
    TestRun& t = Command(0x1F400, 4096);
    // Built by hand because the AddFault helper has no way to set the error register, and the bit
    // set there decides which system error the file write reports.
    auto fault = MakeFault(FaultType::AtaError);
    fault.command = kWriteDmaExt;
    fault.ataErrorRegister = 0x40;  // UNC: error 23
    Machine().AddFault(0, fault);
    const WriteOutcome outcome =
        WriteTransfer(t, command, t.writeStats.commandTimer, kSequentialOptions);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(run.Texts(),
              (std::vector<std::string>{
                  "WriteFile Error - Lba : 0x1F400 , Error Code : <23> -- Data error (cyclic "
                  "redundancy check).",
                  "WriteFile Data Length Error - Lba : 0x1F400 (Len [Byte] : 0x001000 Actual : "
                  "0x000000) (Len [Sector] : 0x000008 Actual : 0x000000)"}));
    EXPECT_EQ(t.lastWriteError, "Error Code : <23> -- Data error (cyclic redundancy check).");
    // The length text is in sectors: 4096 / 512 = 8.
    EXPECT_EQ(device.lengthText, "8");
    EXPECT_EQ(t.runResult, kExecutionPass);
}

// Takes the ATA path, which differs from the file path in two ways: the transfer's own code goes
// straight into runResult, and the closing line carries neither a system error text nor lengths.
TEST_F(WriteStepsTest, AnAtaWriteThatFailsGivesItsRowAndALineWithoutSystemText) {
    run.args.ataTransfer = 1;
    TestRun& t = Command(0x800, 0x20000);
    // The opcode is the 28-bit WRITE DMA, not kWriteDmaExt, because that is what the ATA path
    // sends to this drive. With the other opcode the fault would never fire and the write would
    // pass.
    AddFault(FaultType::AtaError, 0xCA);  // WRITE DMA: a small drive without FUA
    const WriteOutcome outcome =
        WriteTransfer(t, command, t.writeStats.commandTimer, kSequentialOptions);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.ataResult, kExecutionPass);
    EXPECT_EQ(t.runResult, outcome.ataResult);
    EXPECT_EQ(outcome.written, 0u);
    ASSERT_FALSE(run.log.empty());
    // Only the last line is pinned, so the rows logged ahead of it may change without breaking the
    // test.
    EXPECT_EQ(run.log.back().text, "WriteFileATA Error - Lba : 0x800");
}

// The LBA has two different non-zero bytes, so a swapped byte order would put the data elsewhere.
TEST_F(WriteStepsTest, AnAtaWriteLandsAtTheCommandsLba) {
    run.args.ataTransfer = 1;
    run.args.fuaWrite = 1;
    TestRun& t = Command(0x1234, 0x40000);
    std::memset(device.writeBuffer, 0xA5, 0x40000);
    EXPECT_TRUE(WriteTransfer(t, command, t.writeStats.commandTimer, kSequentialOptions).ok);
    EXPECT_EQ(Image(0x1234, 0x40000), std::vector<std::uint8_t>(0x40000, 0xA5));
    // 0x40000 bytes are 0x200 sectors, so LBA 0x1434 is the first one past the command. It must
    // still be zero, which catches a sector count that is one too high.
    EXPECT_EQ(Image(0x1234 + 0x200, 512), std::vector<std::uint8_t>(512, 0));
}

// ---------------------------------------------------------------------------------------------
// The flush

TEST_F(WriteStepsTest, APassingFlushCacheKeepsTheRunsFailureLinesAndItsFailureCode) {
    run.args.ataFlush = 1;
    TestRun& t = Command(0, 4096);
    // A line and a failure code are planted as if an earlier write had failed; a flush that passes
    // may neither clear the line nor set the code back to pass.
    t.AppendLine("WriteFile Error - Lba : 0x0 , earlier", 255);
    t.runResult = 13;
    // Forgets the commands recorded so far, so that a FLUSH CACHE found below can only come from
    // FlushWrites.
    Machine().ClearRecords(0);
    FlushWrites(t);
    EXPECT_EQ(run.Texts(), std::vector<std::string>{"WriteFile Error - Lba : 0x0 , earlier"});
    EXPECT_EQ(t.runResult, 13);
    bool flushed = false;
    // Not every record need hold an ATA command, hence the test of record.ata before its registers
    // are read.
    for (const auto& record : Machine().Records(0))
        flushed = flushed || (record.ata && record.ata->current[kCommand] == kFlushCache);
    EXPECT_TRUE(flushed);
}

// Checks both halves of one rule: a failing flush sets the result only while the run is still
// passing, so the first failure's code wins.
TEST_F(WriteStepsTest, AFailingFlushCacheFailsAPassingRunAndKeepsItsLines) {
    run.args.ataFlush = 1;
    TestRun& t = Command(0, 4096);
    AddFault(FaultType::AtaError, kFlushCache);
    FlushWrites(t);
    EXPECT_NE(t.runResult, kExecutionPass);
    EXPECT_FALSE(run.log.empty());

    // An earlier failure's code stays.
    TestRun& again = Command(0, 4096);
    again.runResult = 13;
    AddFault(FaultType::AtaError, kFlushCache);
    FlushWrites(again);
    EXPECT_EQ(again.runResult, 13);
}

// ---------------------------------------------------------------------------------------------
// Stamps and the SaveLog line

TEST_F(WriteStepsTest, StampsCarryEachSectorsLbaAndTheChecksumCoversThem) {
    run.args.stampLba = 1;
    run.args.checksum = 1;
    TestRun& t = Command(74565, 1024);
    // With the rest of the sector zero, the checksum depends on the LBA stamp alone, which keeps
    // the expected value easy to work out.
    std::memset(device.writeBuffer, 0, 1024);
    command.stamp = "0703140509123";
    StampWriteCommand(t, command, {"S(LogLba)", "S(ChkSum)"});
    // 74,565 is 0x12345, stored in eight bytes with the highest first.
    const std::uint8_t lba[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45};
    EXPECT_EQ(std::memcmp(device.writeBuffer, lba, 8), 0);
    // The last two bytes hold the sum of the sector's 16-bit words before them: 0x0001 + 0x2345 =
    // 0x2346. The stamp must therefore be in place before the sum is taken.
    EXPECT_EQ(device.writeBuffer[510], 0x23);
    EXPECT_EQ(device.writeBuffer[511], 0x46);
    EXPECT_EQ(device.writeBuffer[512 + 7], 0x46);  // the next sector: LBA 74,566
    EXPECT_EQ(t.runResult, kExecutionPass);
}

// With stampLba left off, byte 0 keeps its 0x01; a stamp for LBA 7 would have put 0x00 there. The
// sum of the fill, 255 * 257 = 65,535, just fits in 16 bits.
TEST_F(WriteStepsTest, ChecksumsAloneLeaveTheFillAndWriteOnlyTheLastTwoBytes) {
    run.args.checksum = 1;
    TestRun& t = Command(7, 512);
    std::memset(device.writeBuffer, 0x01, 512);
    command.stamp = "0703140509123";
    StampWriteCommand(t, command, {"S(LogLba)", "S(ChkSum)"});
    EXPECT_EQ(device.writeBuffer[0], 0x01);
    // 255 words of 0x0101: 0xFFFF.
    EXPECT_EQ(device.writeBuffer[510], 0xFF);
    EXPECT_EQ(device.writeBuffer[511], 0xFF);
}

// Each line holds the LBA, the sectors asked for and the sectors written, all in hex, then the
// first and last bytes and the stamp. Three bytes make 3 / 512 = 0 whole sectors, and the tail
// shrinks to those three bytes, while the head still shows eight from the buffer.
TEST_F(WriteStepsTest, TheSaveLogLineShowsTheWriteAndClampsATransferShorterThanEightBytes) {
    const std::string path = Temp().Path() + "/save.log";
    run.args.saveLog = 1;
    run.args.logPath = path;
    {
        TestRun& t = Command(0x800, 0x20000);
        ASSERT_TRUE(t.OpenSaveLog());
        // Each byte is the low byte of its offset, so the tail of the full write, offsets 0x1FFF8
        // to 0x1FFFF, reads F8 to FF.
        for (std::uint32_t i = 0; i < 0x20000; ++i)
            device.writeBuffer[i] = static_cast<std::uint8_t>(i);
        command.stamp = "0703140509123";
        LogWriteAttempt(t, command, "S(SaveLog)", 0x20000);
        // A write that reported 3 bytes: its last bytes are the three it has.
        command.stamp = "0703140509124";
        LogWriteAttempt(t, command, "S(SaveLog)", 3);
        // Closed before the file is opened for reading below, so that both lines are on disk by
        // then.
        t.CloseSaveLog();
    }
    std::ifstream file(path);
    std::string first, second;
    std::getline(file, first);
    std::getline(file, second);
    EXPECT_EQ(first,
              "800 , 100 , 100 , 00 01 02 03 04 05 06 07  , F8 F9 FA FB FC FD FE FF  , "
              "0703140509123");
    EXPECT_EQ(second, "800 , 100 , 0 , 00 01 02 03 04 05 06 07  , 00 01 02  , 0703140509124");
    EXPECT_TRUE(run.log.empty());
}

// ---------------------------------------------------------------------------------------------
// The read-back check

TEST_F(WriteStepsTest, AReadBackThatMatchesCountsItsBytes) {
    TestRun& t = Command(0x100, 8192);
    std::memset(device.writeBuffer, 0x77, 8192);
    ASSERT_TRUE(WriteTransfer(t, command, t.writeStats.commandTimer, kSequentialOptions).ok);
    // The read is a separate step: ReadTransfer fills dataInBuffer, and CheckReadBack then
    // compares it with writeBuffer, which must still hold what was written.
    const ReadOutcome read = ReadTransfer(t, command, t.readStats.commandTimer, {", ", false, {}});
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(CheckReadBack(t, command, read), ReadBackEnd::Next);
    EXPECT_EQ(t.readStats.commands, 1u);
    EXPECT_EQ(t.readStats.bytes, 8192u);
    EXPECT_EQ(t.compareFailures, 0u);
    EXPECT_TRUE(Dumps().empty());
}

// The read succeeds as a command but brings no data, so only the compare can notice. Without
// continueOnError that difference ends the run, and the bytes are not counted as read.
TEST_F(WriteStepsTest, ACorruptedReadBackEndsTheRunWith14AfterDumpingBothBuffers) {
    TestRun& t = Command(0x100, 8192);
    // Differs from the 0x77 written, so the compare must fail once the read leaves it in place.
    // The read options are passed without ReadBackOptions, which would replace this fill before
    // the read.
    std::memset(device.dataInBuffer, 0xEE, 8192);
    std::memset(device.writeBuffer, 0x77, 8192);
    ASSERT_TRUE(WriteTransfer(t, command, t.writeStats.commandTimer, kSequentialOptions).ok);
    // The drive answers the read-back without moving data: the buffer keeps what it held.
    AddFault(FaultType::DataMissing, kReadDmaExt);
    const ReadOutcome read = ReadTransfer(t, command, t.readStats.commandTimer, {", ", false, {}});
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(CheckReadBack(t, command, read), ReadBackEnd::RunEnded);
    EXPECT_EQ(t.runResult, 14);
    EXPECT_EQ(t.compareFailures, 1u);
    EXPECT_EQ(t.readStats.bytes, 0u);
    const auto dumps = Dumps();
    ASSERT_EQ(dumps.size(), 2u);
    // rfind with position 0 can only match at the start of the name, so this is a prefix check.
    EXPECT_EQ(dumps[0].rfind("_RBuf_", 0), 0u) << dumps[0];
    EXPECT_EQ(dumps[1].rfind("_WBuf_", 0), 0u) << dumps[1];
    std::ifstream readDump(DumpFolder() + "/" + dumps[0], std::ios::binary);
    std::ifstream writeDump(DumpFolder() + "/" + dumps[1], std::ios::binary);
    // Stream buffer iterators take the bytes raw, without skipping any that look like white space.
    const std::vector<char> readBytes{std::istreambuf_iterator<char>(readDump), {}};
    const std::vector<char> writeBytes{std::istreambuf_iterator<char>(writeDump), {}};
    EXPECT_EQ(readBytes, std::vector<char>(8192, static_cast<char>(0xEE)));
    EXPECT_EQ(writeBytes, std::vector<char>(8192, 0x77));
}

// The same difference as in the test above, but here the result stays at pass and the 4096 bytes
// do count as read. Only compareFailures keeps a trace of it.
TEST_F(WriteStepsTest, WithContinueOnErrorADifferenceIsCountedAndTheRunGoesOn) {
    run.args.continueOnError = 1;
    TestRun& t = Command(0x100, 4096);
    std::memset(device.dataInBuffer, 0xEE, 4096);
    std::memset(device.writeBuffer, 0x77, 4096);
    ASSERT_TRUE(WriteTransfer(t, command, t.writeStats.commandTimer, kSequentialOptions).ok);
    AddFault(FaultType::DataMissing, kReadDmaExt);
    const ReadOutcome read = ReadTransfer(t, command, t.readStats.commandTimer, {", ", false, {}});
    EXPECT_EQ(CheckReadBack(t, command, read), ReadBackEnd::Next);
    EXPECT_EQ(t.runResult, kExecutionPass);
    EXPECT_EQ(t.compareFailures, 1u);
    EXPECT_EQ(t.readStats.bytes, 4096u);
}

// The work is split: ReadTransfer logs the system error, and CheckReadBack turns the failed
// outcome into code 12 and ends the run. There is no data to compare, so nothing is dumped.
TEST_F(WriteStepsTest, AFailedReadBackEndsTheRunWith12OnTheFilePath) {
    TestRun& t = Command(0x100, 4096);
    auto fault = MakeFault(FaultType::AtaError);
    fault.command = kReadDmaExt;
    fault.ataErrorRegister = 0x40;
    Machine().AddFault(0, fault);
    const ReadOutcome read = ReadTransfer(t, command, t.readStats.commandTimer, {", ", false, {}});
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(run.Texts(), std::vector<std::string>{"ReadFile Error - Lba : 0x100, Error Code : "
                                                    "<23> -- Data error (cyclic redundancy "
                                                    "check)."});
    EXPECT_EQ(CheckReadBack(t, command, read), ReadBackEnd::RunEnded);
    EXPECT_EQ(t.runResult, 12);
    EXPECT_EQ(t.readStats.failed, 1u);
    EXPECT_TRUE(Dumps().empty());
}

// Without labels the line falls back to a plain length in bytes; with them it gives bytes and
// sectors. CheckReadBack is not called, which is why runResult is still at pass at the end.
TEST_F(WriteStepsTest, AShortReadBackShowsTheTestsDataLengthLine) {
    TestRun& t = Command(0x800, 0x20000);
    AddFault(FaultType::ShortData, kReadDmaExt, 0x10000);
    const ReadOutcome sequential =
        ReadTransfer(t, command, t.readStats.commandTimer, {", ", false, {}});
    EXPECT_FALSE(sequential.ok);
    // The first read used up its fault, so the second needs its own.
    AddFault(FaultType::ShortData, kReadDmaExt, 0x10000);
    const ReadOutcome random =
        ReadTransfer(t, command, t.readStats.commandTimer,
                     {" , ", false, {" (Len [Byte]: 0x", " (Len [Sector]: 0x"}});
    EXPECT_FALSE(random.ok);
    EXPECT_EQ(run.Texts(),
              (std::vector<std::string>{
                  "ReadFile Data Length Error - Lba : 0x800 (Len : 0x020000 Actual : 0x010000)",
                  "ReadFile Data Length Error - Lba : 0x800 (Len [Byte]: 0x020000 Actual : "
                  "0x010000) (Len [Sector]: 0x000100 Actual : 0x000080)"}));
    EXPECT_EQ(t.runResult, kExecutionPass);
}

// The read-back's buffer before its read, on a drive that acknowledges the read without moving
// data: the complement of every byte written, over whole blocks of the word-wide fill and the
// bytes after them, and nothing past the command's length.
struct FillCase {
    const char* name;
    std::uint32_t length;
};

// The lengths sit on either side of the places where the fill changes its way of working: 31 and
// 33 around 32 bytes, 511 and 519 around a sector, plus a single byte and one large command of
// 524,288 bytes.
const FillCase kFillCases[] = {
    {"OneByte", 1},
    {"LessThanABlock", 31},
    {"OneBlockAndAByte", 33},
    {"ASectorLessOneByte", 511},
    {"ASectorAndSevenBytes", 512 + 7},
    {"TheWriteScansCommand", 512 * 1024},
};

// WithParamInterface adds GetParam() to the existing fixture; TestWithParam would bring in a
// second testing::Test base.
class ReadBackFillTest : public WriteStepsTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(ReadBackFillTest, EveryByteOfTheCommandIsTheComplementOfTheByteWrittenAndNoOtherChanges) {
    // More than 32, so a fill that ran one whole block too far would still end inside the buffer
    // and show up in the guard.
    constexpr std::uint32_t kGuardBytes = 40;
    constexpr std::uint8_t kGuard = 0x5A;
    const std::uint32_t length = GetParam().length;
    TestRun& t = Command(0x100, length + kGuardBytes);
    // Replaces the command Command() planned by a shorter one. The buffers keep the full size,
    // which leaves 40 bytes after the command's end for the guard.
    command = MediaCommand::At(0x100 * 512, length, 512);
    // 37 is odd, so 256 bytes in a row all differ and a fill shifted by a byte or a block is
    // noticed. At most one of the 40 guard places could be overwritten with a complement that
    // happens to equal the guard.
    for (std::uint32_t i = 0; i < length + kGuardBytes; ++i)
        device.writeBuffer[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::memset(device.dataInBuffer, kGuard, length + kGuardBytes);
    AddFault(FaultType::DataMissing, kReadDmaExt);

    ReadTransfer(t, command, t.readStats.commandTimer, ReadBackOptions(ReadTransferOptions{}));

    // Byte 0 was written as 0x0B and must read 0xF4. The cast is needed because ~ works on a full
    // int.
    for (std::uint32_t i = 0; i < length; ++i)
        ASSERT_EQ(device.dataInBuffer[i], static_cast<std::uint8_t>(~(i * 37 + 11))) << i;
    for (std::uint32_t i = length; i < length + kGuardBytes; ++i)
        ASSERT_EQ(device.dataInBuffer[i], kGuard) << i;
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Lengths, ReadBackFillTest, ::testing::ValuesIn(kFillCases),
                         [](const ::testing::TestParamInfo<FillCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
