// The sequential write test end to end on a simulated drive: the command plan of a pass with its
// remainder, stamps, step records, the read-back compare and its dumps, write failures and their
// retries, the loops, progress and stop, the refusals, and the end of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "disklib/media_tests/media_test_entries.h"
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

// Disk 0 (128 Ki sectors, 64 MiB) holds no volume, so its raw device may be written; disk 1
// holds C:.
constexpr const char* kMachine = R"({
  "disks": [
    { "number": 0, "bus": "sata", "drive": { "sectors": 131072 } },
    { "number": 1, "bus": "sata", "drive": { "sectors": 65536 } }
  ],
  "volumes": [ { "letter": "C", "disk": 1, "freeBytes": 1073741824, "totalBytes": 2147483648 } ]
})";
// The same 131,072 sectors that kMachine gives disk 0, in bytes. It is handed to SeqWrite as the
// size of the target, so the two must change together: the range tests expect the last LBA to be
// 131,071.
constexpr std::int64_t kDiskBytes = 131072LL * 512;
// The simulated drive sees file transfers as the EXT opcodes and the pass-through path's transfers
// as the 28-bit ones. A fault has to name the opcode of the path under test, or it does not match
// the command it is meant for.
constexpr std::uint8_t kReadDmaExt = 0x25;
constexpr std::uint8_t kWriteDmaExt = 0x35;
constexpr std::uint8_t kWriteDma = 0xCA;
constexpr std::uint8_t kReadDma = 0xC8;

// Runs SeqWrite directly on disk 0 and judges it from two sides: what the simulated drive
// recorded, and what the run left in its log, replies and RDT data. Arguments, log and drive
// records outlive a call, so a test that runs twice clears what it counts and inherits the
// arguments it set before.
class SeqWriteTest : public testsupport::MediaDriveFixture {
  protected:
    void SetUp() override {
        SetUpDrive(kMachine);
        // LBAs 0-999 in commands of 128 sectors.
        run.args.startLba = 0;
        // The end is inclusive: 0-999 is 1,000 sectors, which is 7 * 128 + 104. The default range
        // thus gives seven full commands and one remainder, eight writes in a pass.
        run.args.endLba = 999;
        run.args.sectorsPerCommand = 128;
    }

    // The first handle is the target of the writes, the second the raw drive. Here they are the
    // same; the refusal test passes a file as the first one to tell them apart.
    std::uint8_t RunTest() { return SeqWrite(device, disk, disk, run.args, kDiskBytes, 512); }

    // The file transfers on disk 0, in order.
    std::vector<sim::MediaTransferRecord> Transfers(bool write) const {
        std::vector<sim::MediaTransferRecord> transfers;
        // A record holds either kind of command, so those without media data are skipped;
        // pass-through commands do not show up here. A failed attempt and its retries are separate
        // records, which is why the retry tests count more writes than the pass has commands.
        for (const sim::ControlRecord& record : Machine().Records(0))
            if (record.media && record.media->write == write) transfers.push_back(*record.media);
        return transfers;
    }

    // The pass-through commands with this command byte, as {LBA, sectors}.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> AtaCommands(std::uint8_t command) const {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> commands;
        for (const sim::ControlRecord& record : Machine().Records(0)) {
            // The test for ata comes first, as the registers may only be read when the record has
            // them.
            if (!record.ata || record.ata->current[kCommand] != command) continue;
            const std::uint8_t* r = record.ata->current;
            // Puts a 28-bit LBA together: three register bytes and the low four bits of the device
            // register as bits 24-27. LBA 896 (0x380) arrives as 0x80 and 0x03, so 0x80 | 0x03 <<
            // 8. The 48-bit commands keep part of their address elsewhere and would not decode
            // here.
            const std::uint64_t lba = r[kLbaLow] | r[kLbaMid] << 8 | r[kLbaHigh] << 16 |
                                      static_cast<std::uint64_t>(r[kDevice] & 0x0F) << 24;
            // In a 28-bit command a sector count of 0 stands for 256.
            commands.emplace_back(lba, r[kCount] == 0 ? 256u : r[kCount]);
        }
        return commands;
    }

    // Sets a fault on disk 0 for one opcode from one LBA on, for a number of hits. With commands
    // of 128 sectors, LBA 256 picks the third command and 896 the remainder. Tests that need an
    // error register, a call error or a byte count build the fault themselves.
    void AddFault(FaultType type, std::uint8_t command, std::uint64_t lba, std::uint32_t times) {
        auto fault = MakeFault(type);
        fault.command = command;
        fault.firstLba = lba;
        fault.times = times;
        Machine().AddFault(0, fault);
    }
};

// ---------------------------------------------------------------------------------------------
// The commands of a pass

TEST_F(SeqWriteTest, ARangeIsWrittenInWholeCommandsAndOneRemainderEachReadBackAtOnce) {
    EXPECT_EQ(RunTest(), kExecutionPass);

    // 512,000 bytes: seven commands of 65,536 and a remainder of 53,248 (104 sectors).
    const auto writes = Transfers(true);
    const auto reads = Transfers(false);
    ASSERT_EQ(writes.size(), 8u);
    ASSERT_EQ(reads.size(), 8u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(writes[i].offset, i * 65536) << i;
        EXPECT_EQ(writes[i].length, 65536u) << i;
    }
    // The remainder starts where the seven full commands end: 7 * 65,536 = 458,752.
    EXPECT_EQ(writes[7].offset, 458752u);
    EXPECT_EQ(writes[7].length, 53248u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(reads[i].offset, writes[i].offset) << i;
        EXPECT_EQ(reads[i].length, writes[i].length) << i;
    }
    // Each read-back follows its own write.
    std::vector<bool> order;
    for (const auto& record : Machine().Records(0))
        if (record.media) order.push_back(record.media->write);
    // Even places are writes and odd places reads. The two size assertions above make sure there
    // are sixteen entries, so the loop cannot pass by being empty.
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i % 2 == 0) << i;

    EXPECT_TRUE(run.Has("Total Write Commands : 8"));
    EXPECT_TRUE(run.Has(" Total Read Commands : 8"));
    EXPECT_TRUE(run.Has("Total Compare Failed : 0"));
    EXPECT_EQ(run.percent, 100.0);
    EXPECT_EQ(run.loopNumber, 1);
    // The drive object's buffers keep the length of the command in force at the end.
    EXPECT_EQ(device.writeLength, 53248u);
}

TEST_F(SeqWriteTest, RecordedStepsListEveryCommandAndTheLastStepIsHandedToTheReply) {
    run.args.recordSteps = 1;
    // An old step is planted in the queue. Exactly eight steps afterwards shows that the run
    // empties the queue before it records its own.
    run.replies.seqSteps.push_back(_ACCESS_STEP{1, 2, "old"});
    EXPECT_EQ(RunTest(), kExecutionPass);
    const auto& steps = run.replies.seqSteps;
    ASSERT_EQ(steps.size(), 8u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(steps[i].byteOffset, static_cast<std::int64_t>(i * 65536)) << i;
        EXPECT_EQ(steps[i].length, 65536u) << i;
        EXPECT_EQ(steps[i].stamp.size(), 13u) << i;
        // Month, day, hour, minute and the tens of the seconds, from a simulated clock that stands
        // at 2024-07-03 14:05:09 when a run starts. The last four characters move with virtual
        // time and are left unchecked.
        EXPECT_EQ(steps[i].stamp.rfind("070314050", 0), 0u) << steps[i].stamp;
    }
    EXPECT_EQ(steps[7].byteOffset, 458752);
    EXPECT_EQ(steps[7].length, 53248u);
    EXPECT_EQ(run.replies.lastSeqOffset, 458752);
    EXPECT_EQ(run.replies.lastSeqLength, 53248u);

    // Without recordSteps the queue is emptied all the same, and the last step still handed on.
    MediaRun again;
    // The copied arguments still point into the first run, so the log is redirected. The step
    // queue is pointed at the first run's on purpose: it holds eight steps, and only a run that
    // empties it can leave it empty.
    again.args = run.args;
    again.args.log = &again.log;
    again.args.seqSteps = &run.replies.seqSteps;
    again.args.recordSteps = 0;
    // Set back to 0 so that 458,752 below can only come from the second run.
    run.replies.lastSeqOffset = 0;
    again.args.lastSeqOffset = &run.replies.lastSeqOffset;
    EXPECT_EQ(SeqWrite(device, disk, disk, again.args, kDiskBytes, 512), kExecutionPass);
    EXPECT_TRUE(run.replies.seqSteps.empty());
    EXPECT_EQ(run.replies.lastSeqOffset, 458752);
}

TEST_F(SeqWriteTest, StampedSectorsCarryTheirLbaTagTimeAndChecksumOnTheMedium) {
    run.args.startLba = 74500;
    // 100 sectors are fewer than one command of 128, so the pass has no full command and the
    // remainder writes the whole range.
    run.args.endLba = 74599;
    run.args.stampLba = 1;
    run.args.checksum = 1;
    // The buffer is allocated and zeroed before the run, and the run stamps over what it finds
    // there. Without this the bytes between the stamp and the checksum would not be known, and
    // neither would the checksum.
    ASSERT_TRUE(device.AllocateWriteBuffer(65536));
    std::memset(device.writeBuffer, 0, 65536);
    EXPECT_EQ(RunTest(), kExecutionPass);

    // The stamp of LBA 74,565 over a zero fill: its LBA, and 0x4623 as the checksum.
    const auto sector = Image(74565, 512);
    const std::vector<std::uint8_t> lba(sector.begin(), sector.begin() + 8);
    // The LBA is stored in eight bytes, highest byte first: 74,565 is 0x12345.
    EXPECT_EQ(lba, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45}));
    // The checksum lies in the last two bytes, low byte first. Its value agrees with adding the
    // sector's little-endian 16-bit words: bytes 4-5 give 0x0100, bytes 6-7 give 0x4523, and the
    // sum is 0x4623.
    EXPECT_EQ(sector[510], 0x23);
    EXPECT_EQ(sector[511], 0x46);
    // Bytes 8 to 509, 502 in number, must still be the zero fill: no tag or time stamp was asked
    // for.
    EXPECT_EQ(std::count(sector.begin() + 8, sector.begin() + 510, 0), 502);
    // The first and the last sector of the range, the last one written by the remainder.
    EXPECT_EQ(Image(74500, 8), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0x01, 0x23, 0x04}));
    EXPECT_EQ(Image(74599, 8), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0x01, 0x23, 0x67}));

    // With a tag and a time stamp: the tag's bytes, then the command's 13 characters.
    run.args.stampTag = 1;
    // 0x11223344 in hexadecimal, so four different bytes show the byte order on the medium.
    run.args.tagValue = 287454020;
    run.args.stampTime = 1;
    // The steps are recorded only to learn the time stamp: the stamp in the sector must be the one
    // listed for the command that wrote it, and this range has a single command.
    run.args.recordSteps = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    const auto tagged = Image(74565, 512);
    EXPECT_EQ(std::vector<std::uint8_t>(tagged.begin() + 8, tagged.begin() + 12),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    const std::string stamp(tagged.begin() + 12, tagged.begin() + 25);
    EXPECT_EQ(stamp, run.replies.seqSteps[0].stamp);
    // The time stamp fills bytes 12-24, so byte 25 must still hold the fill.
    EXPECT_EQ(tagged[25], 0);
}

TEST_F(SeqWriteTest, TheAtaPathWritesAndReadsBackThroughPassThroughCommandsAtTheRangesLbas) {
    run.args.ataTransfer = 1;
    run.args.stampLba = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // Nothing may go through the file path here, neither writes nor read-backs. The commands are
    // looked up by their register values instead.
    EXPECT_TRUE(Transfers(true).empty());
    EXPECT_TRUE(Transfers(false).empty());
    // A drive of 64 MiB: 28-bit WRITE DMA and READ DMA; 104 sectors of remainder at LBA 896.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {
        {0, 128},   {128, 128}, {256, 128}, {384, 128},
        {512, 128}, {640, 128}, {768, 128}, {896, 104}};
    EXPECT_EQ(AtaCommands(kWriteDma), expected);
    EXPECT_EQ(AtaCommands(kReadDma), expected);
    // LBA 999 is 0x3E7. It is the last sector of the remainder, so the stamps ran on correctly
    // through the final, shorter command.
    EXPECT_EQ(Image(999, 8), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0x03, 0xE7}));
}

TEST_F(SeqWriteTest, WriteOnlyRunsSendNoReadBackAndFlushOnlyWhenAsked) {
    run.args.writeOnly = 1;
    run.args.ataFlush = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_TRUE(Transfers(false).empty());
    // The flush at the end of the pass only.
    EXPECT_EQ(AtaCommands(0xE7).size(), 1u);
    // A write-only run leaves the read rows out of its summary altogether, so not even a count of
    // 0 may show.
    EXPECT_FALSE(run.Has(" Total Read Commands : 0"));
    EXPECT_EQ(run.log.back().text.rfind("            End Date : ", 0), 0u);

    Machine().ClearRecords(0);
    run.args.flushWriteOnly = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // One flush for each of the eight writes and the one at the end of the pass. The records were
    // cleared above, so the first run's flush is not among them, while writeOnly and ataFlush are
    // still set.
    EXPECT_EQ(AtaCommands(0xE7).size(), 9u);
}

// ---------------------------------------------------------------------------------------------
// Read-back failures and write failures

TEST_F(SeqWriteTest, ACorruptedReadBackEndsTheRunWith14AndDumpsWhatWasReadAndWritten) {
    // The read-back of the third command moves no data: the buffer keeps the complement of the
    // bytes written, set before the read.
    AddFault(FaultType::DataMissing, kReadDmaExt, 256, 1);
    run.args.stampLba = 1;
    EXPECT_EQ(RunTest(), 14);
    // The run stops at the first difference: the third command was written and compared, the
    // fourth never sent.
    EXPECT_EQ(Transfers(true).size(), 3u);
    EXPECT_TRUE(run.Has("Total Compare Failed : 1"));
    const auto dumps = Dumps();
    ASSERT_EQ(dumps.size(), 2u);
    // The names are checked only up to the first digit of the minute, since the rest depends on
    // when the compare failed. Dumps() gives the read buffer's file first and the written one
    // second.
    EXPECT_EQ(dumps[0].rfind("_RBuf_20240703140", 0), 0u) << dumps[0];
    EXPECT_EQ(dumps[1].rfind("_WBuf_20240703140", 0), 0u) << dumps[1];
    std::ifstream readDump(DumpFolder() + "/" + dumps[0], std::ios::binary);
    std::ifstream writeDump(DumpFolder() + "/" + dumps[1], std::ios::binary);
    const std::vector<unsigned char> read{std::istreambuf_iterator<char>(readDump), {}};
    const std::vector<unsigned char> written{std::istreambuf_iterator<char>(writeDump), {}};
    // Both sizes are asserted because the lines below index into the two dumps byte by byte.
    ASSERT_EQ(read.size(), 65536u);
    ASSERT_EQ(written.size(), 65536u);
    // The third command's stamp (LBA 256) was written; every byte read back is its complement.
    EXPECT_EQ(written[7], 0x00);
    EXPECT_EQ(written[6], 0x01);
    // The complement is cast back to a byte before the compare: ~ works on an int, and ~0x01 would
    // otherwise be -2 instead of 0xFE.
    for (std::size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ(read[i], static_cast<unsigned char>(~written[i])) << i;
    EXPECT_NE(run.percent, 100.0);
}

TEST_F(SeqWriteTest, AWriteThatFailsTwiceIsSentAgainAfterTenSecondsEachTime) {
    auto fault = MakeFault(FaultType::AtaError);
    fault.command = kWriteDmaExt;
    fault.firstLba = 128;
    fault.ataErrorRegister = 0x40;  // error 23
    fault.times = 2;
    Machine().AddFault(0, fault);
    const std::int64_t before = Machine().NowNanoseconds();
    EXPECT_EQ(RunTest(), kExecutionPass);
    // The time is read from the machine's virtual clock, so two waits of ten seconds cost the test
    // no real time.
    EXPECT_GE(Machine().NowNanoseconds() - before, 20'000'000'000LL);
    EXPECT_EQ(run.Count("Delay 10 Sec."), 2);
    EXPECT_EQ(run.Count("Retry Lba: 0x80 , Len: 0x80 (Sectors)"), 2);
    EXPECT_EQ(run.ColourOf("Retry Lba: 0x80 , Len: 0x80 (Sectors)"), 0xFFFFFF);
    EXPECT_EQ(run.Count("WriteFile Error - Lba : 0x80 , Error Code : <23> -- Data error (cyclic "
                        "redundancy check)."),
              2);
    // Failed attempts count as commands: eight commands of the pass and two repeats give 10, and 2
    // failures of 10 give the rate of 20.00% below.
    EXPECT_TRUE(run.Has("Total Write Commands : 10"));
    EXPECT_TRUE(run.Has("  Total Write Failed : 2"));
    EXPECT_TRUE(run.Has("         Retry Count : 2"));
    EXPECT_TRUE(run.Has("  Write Failure Rate : 20.00%"));
    EXPECT_TRUE(
        run.Has(" Write Error Message : Error Code : <23> -- Data error (cyclic "
                "redundancy check)."));
    EXPECT_EQ(Transfers(true).size(), 10u);
}

TEST_F(SeqWriteTest, EachWayAFailedWriteEndsTheRunGivesItsResult) {
    struct Case {
        const char* name;
        FaultType type;
        std::uint32_t error;
        std::uint32_t times;
        std::uint8_t ataTransfer;
        std::uint8_t result;
        // The file transfers the drive records up to the end of the run. LBA 0 succeeds first, so
        // a timeout at LBA 128 makes 2, and one attempt with three retries makes 1 + 4 = 5. The
        // pass-through path makes no file transfers, hence 0.
        std::size_t writes;
    };
    const Case cases[] = {
        // A timeout is never retried.
        {"timeout", FaultType::CallFails, 1460, 1, 0, 108, 2},
        // Three retries in the whole run, then 13.
        {"retries used up", FaultType::AtaError, 0, 9, 0, 13, 5},
        // The pass-through path ends with the transport's row at once.
        {"ata path", FaultType::AtaError, 0, 1, 1, 40, 0},
    };
    for (const Case& c : cases) {
        // A fresh log for each case, or a row from the case before could satisfy the check on the
        // summary.
        MediaRun local;
        local.args = run.args;
        local.args.log = &local.log;
        local.args.ataTransfer = c.ataTransfer;
        // Faults may be left over: the second case allows nine hits, and its four attempts use up
        // only four. Without clearing, the rest could reach into the next case.
        Machine().ClearFaults(0);
        Machine().ClearRecords(0);
        auto fault = MakeFault(c.type);
        fault.command = c.ataTransfer == 1 ? kWriteDma : kWriteDmaExt;
        fault.firstLba = 128;
        fault.error = c.error;
        fault.times = c.times;
        Machine().AddFault(0, fault);
        EXPECT_EQ(SeqWrite(device, disk, disk, local.args, kDiskBytes, 512), c.result) << c.name;
        EXPECT_EQ(Transfers(true).size(), c.writes) << c.name;
        EXPECT_EQ(device.stopFlag.load(), 0) << c.name;
        // The pass-through case sends the good command at LBA 0 and the failing one at LBA 128, so
        // its summary says 2 although the drive recorded no file transfers.
        EXPECT_TRUE(local.Has("Total Write Commands : " +
                              std::to_string(c.ataTransfer == 1 ? 2 : c.writes)))
            << c.name;
    }
}

TEST_F(SeqWriteTest, WithContinueOnErrorFailedWritesAndDifferencesAreCountedAndTheRunGoesOn) {
    run.args.continueOnError = 1;
    run.args.stampLba = 1;
    // Two separate troubles in one pass: the write at LBA 128 fails, and the read-back at LBA 384
    // brings no data.
    AddFault(FaultType::AtaError, kWriteDmaExt, 128, 1);
    AddFault(FaultType::DataMissing, kReadDmaExt, 384, 1);
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(Transfers(true).size(), 8u);
    // One read fewer than writes: a write that failed is not read back. The command with the
    // compare difference was read, so it counts.
    EXPECT_EQ(Transfers(false).size(), 7u);
    EXPECT_TRUE(run.Has("  Total Write Failed : 1"));
    EXPECT_TRUE(run.Has("Total Compare Failed : 1"));
    EXPECT_FALSE(run.Has("Delay 10 Sec."));
    // Both files belong to the one compare difference; the failed write leaves no dump.
    EXPECT_EQ(Dumps().size(), 2u);
}

TEST_F(SeqWriteTest, AFailedRemainderWriteFailsTheRunInsteadOfPassingItOver) {
    // LBA 896 is 7 * 128, the start of the remainder.
    AddFault(FaultType::AtaError, kWriteDmaExt, 896, 1);
    EXPECT_EQ(RunTest(), 13);
    EXPECT_EQ(Transfers(true).size(), 8u);
    EXPECT_EQ(Transfers(false).size(), 7u);
    // Unlike a full command, the remainder is not retried: one attempt, no wait, and the run ends
    // with 13.
    EXPECT_FALSE(run.Has("Delay 10 Sec."));
}

TEST_F(SeqWriteTest, AShortRemainderWriteShowsItsByteCountsOnly) {
    auto fault = MakeFault(FaultType::ShortData);
    fault.command = kWriteDmaExt;
    fault.firstLba = 896;
    // 4,096 bytes (0x1000) of the remainder's 53,248 (0xD000) are moved; these are the two numbers
    // in the row below.
    fault.bytes = 4096;
    fault.times = 1;
    Machine().AddFault(0, fault);
    EXPECT_EQ(RunTest(), 13);
    EXPECT_EQ(run.ColourOf("WriteFile Data Length Error - Lba : 0x380 (Len : 0x00D000 Actual : "
                           "0x001000)"),
              255);
}

TEST_F(SeqWriteTest, AShortMainWriteShowsBytesAndSectors) {
    run.args.continueOnError = 1;
    auto fault = MakeFault(FaultType::ShortData);
    fault.command = kWriteDmaExt;
    fault.firstLba = 0;
    // 0x300 is 768 bytes, one and a half sectors. The row gives the sectors rounded down,
    // 0x000001, next to the 0x80 that were asked for.
    fault.bytes = 0x300;
    fault.times = 1;
    Machine().AddFault(0, fault);
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_TRUE(
        run.Has("WriteFile Data Length Error - Lba : 0x0 (Len [Byte] : 0x010000 Actual : "
                "0x000300) (Len [Sector] : 0x000080 Actual : 0x000001)"));
}

// ---------------------------------------------------------------------------------------------
// Loops, progress and stop

TEST_F(SeqWriteTest, LoopsRepeatThePassAndADataAmountRunsCyclesUntilItIsReached) {
    run.args.loopCount = 3;
    std::vector<int> loops;
    std::vector<double> percents;
    // The run hands its display updates to this hook, which has to carry them out itself: without
    // update() the loop number and the percent would stay as they were. The values are therefore
    // read after the call.
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        if (loops.empty() || loops.back() != run.loopNumber) loops.push_back(run.loopNumber);
        percents.push_back(run.percent);
    };
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(Transfers(true).size(), 24u);
    EXPECT_EQ(loops, (std::vector<int>{1, 2, 3}));
    // By count the percent lags one command: 0 after the first of eight, 75 after the seventh,
    // 100 after the remainder.
    const std::vector<double> pass(percents.begin() + 1, percents.begin() + 17);
    // Update 0 of the run is the loop number and is cut off above. Each command then brings two
    // updates, its LBA and its percent, so the percent after command n is at 2n - 1.
    EXPECT_EQ(pass[1], 0.0);
    // After the seventh command, six of eight are counted: 6 / 8 = 75%.
    EXPECT_EQ(pass[13], 75.0);
    EXPECT_EQ(pass[15], 100.0);
    EXPECT_EQ(run.percent, 100.0);
    EXPECT_EQ(device.percentText, "100.0");

    // 1 MiB over passes of 500 KiB: the third pass ends after its first command. The percent
    // follows the data amount, after the remainder too: 512,000 of 1,048,576 bytes.
    Machine().ClearRecords(0);
    percents.clear();
    // One loop, yet three passes: with a data amount set, the amount decides when the run ends.
    // The count still has to be at least 1, or the run is refused.
    run.args.loopCount = 1;
    run.args.targetMB = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    // Two passes make 1,024,000 bytes, still below 1,048,576. The first command of the third pass
    // goes over it, so 8 + 8 + 1 writes.
    EXPECT_EQ(Transfers(true).size(), 17u);
    ASSERT_GT(percents.size(), 17u);
    // Index 0 is the loop and 1-16 are the two updates of each of the eight commands, so 16 is the
    // percent after the first remainder.
    EXPECT_EQ(percents[16], 48.828125);
    // Every pass writes the same offsets again, after its remainder.
    const auto writes = Transfers(true);
    EXPECT_EQ(writes[8].offset, 0u);
    EXPECT_EQ(writes[8].length, 65536u);
    EXPECT_EQ(writes[16].offset, 0u);
}

TEST_F(SeqWriteTest, ATimeLimitRepeatsPassesUntilItHasRunOutThenTheRunEnds) {
    // The check below follows the offsets from the very first write, so the drive must be able to
    // keep the records of a whole second of short commands.
    Machine().Disk(0)->SetRecordLimit(100000);
    run.args.testSeconds = 1;
    run.args.endLba = 1023;  // no remainder
    EXPECT_EQ(RunTest(), kExecutionPass);
    const auto writes = Transfers(true);
    // Many passes over the eight commands, the last one cut where the time ran out.
    EXPECT_GT(writes.size(), 100u);
    EXPECT_EQ(writes.front().offset, 0u);
    // 1,024 sectors are exactly eight commands of 128, so the offsets repeat every eight writes,
    // even though the last pass may be cut short.
    for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].offset, (i % 8) * 65536);
    EXPECT_EQ(run.percent, 100.0);
}

TEST_F(SeqWriteTest, AStopEndsTheRunWithUserCancelAndItsSummary) {
    int updates = 0;
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        // Update 1 is the loop, 2-3 belong to the first command and 4-5 to the second, so 6 is the
        // LBA of the third. That command is still carried out.
        if (++updates == 6) device.CancelTest();
    };
    EXPECT_EQ(RunTest(), kUserCancel);
    // The loop, then LBA and percent per command: the stop comes with the third command's LBA
    // and is seen at the poll before the fourth.
    EXPECT_EQ(Transfers(true).size(), 3u);
    EXPECT_TRUE(run.Has("Total Write Commands : 3"));
    // The run takes the stop request back when it ends, so the device is ready for another run.
    EXPECT_EQ(device.stopFlag.load(), 0);
    EXPECT_NE(run.percent, 100.0);
}

TEST_F(SeqWriteTest, TheCommandDelayPausesAfterEveryCommandOutsideItsMeasuredTime) {
    run.args.commandDelay = 250.0;
    const std::int64_t before = Machine().NowNanoseconds();
    EXPECT_EQ(RunTest(), kExecutionPass);
    // Eight pauses of 250 ms on the virtual clock; no command takes more than a millisecond.
    EXPECT_GE(Machine().NowNanoseconds() - before, 2'000'000'000LL);
    EXPECT_LT(Machine().NowNanoseconds() - before, 2'100'000'000LL);
    // The longest command is reported as 0.14 ms, so the 250 ms pauses are not part of the
    // measured times.
    EXPECT_TRUE(run.Has("                 Max = 0.14 ms"));
}

TEST_F(SeqWriteTest, AStopRequestedBeforeTheRunIsForgotten) {
    // The request is made while nothing runs. The run clears it at its start and writes the full
    // eight commands.
    device.CancelTest();
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(Transfers(true).size(), 8u);
}

// ---------------------------------------------------------------------------------------------
// Set-up, refusals and limits

TEST_F(SeqWriteTest, RangesAreOrderedAndCutToTheTarget) {
    struct Case {
        std::int64_t start;
        std::int64_t end;
        std::uint64_t firstOffset;
        // The first byte after the last write, so for an inclusive end LBA it is (end + 1) * 512.
        std::uint64_t lastEnd;
        std::size_t writes;
    };
    // The first case is exchanged to 1,000-2,000: 1,001 sectors, seven full commands and a
    // remainder of 105. In the second, 0 is the start once exchanged; taken as "the end" first, it
    // would have run from LBA 100 to the end of the disk. The third keeps 131,000-131,071, 72
    // sectors in one command.
    const Case cases[] = {
        {2000, 1000, 1000 * 512, 2001 * 512, 8},          // exchanged
        {100, 0, 0, 101 * 512, 1},                        // exchanged before 0 means the end
        {131000, 199999, 131000 * 512, 131072 * 512, 1},  // cut to the last LBA
        {131071, 131071, 131071 * 512, 131072 * 512, 1},  // one sector
    };
    for (const Case& c : cases) {
        Machine().ClearRecords(0);
        run.args.startLba = c.start;
        run.args.endLba = c.end;
        EXPECT_EQ(RunTest(), kExecutionPass) << c.start;
        const auto writes = Transfers(true);
        ASSERT_EQ(writes.size(), c.writes) << c.start;
        EXPECT_EQ(writes.front().offset, c.firstOffset) << c.start;
        EXPECT_EQ(writes.back().offset + writes.back().length, c.lastEnd) << c.start;
    }
    // A start beyond the target: 73 at once, without a summary.
    run.log.clear();
    Machine().ClearRecords(0);
    // The LBAs run from 0 to 131,071, so this is the first one beyond the disk. There is nothing
    // to cut the range to, and the run ends before its log or the drive is touched.
    run.args.startLba = 131072;
    run.args.endLba = 140000;
    EXPECT_EQ(RunTest(), 73);
    EXPECT_TRUE(Transfers(true).empty());
    EXPECT_TRUE(run.log.empty());
}

TEST_F(SeqWriteTest, ParameterSetsThatCouldNotRunSafelyAreRefusedBeforeAnyCommand) {
    struct Case {
        const char* line;
        // A plain function pointer is enough, since the lambdas capture nothing. Each one changes
        // the case's own copy of the arguments, so no case affects the next.
        void (*set)(MediaTestArgs&);
        std::uint32_t sectorBytes;
        bool fileTarget;
    };
    const Case cases[] = {
        {"Parameter Error - Transfer Length Is 0",
         [](MediaTestArgs& a) { a.sectorsPerCommand = 0, a.transferKB = 0; }, 512, false},
        {"Parameter Error - Bytes Per Sector Is 0", [](MediaTestArgs&) {}, 0, false},
        {"Parameter Error - Loop Count Below 1 With A Data Amount",
         [](MediaTestArgs& a) { a.loopCount = 0, a.targetMB = 10; }, 512, false},
        {"Parameter Error - ATA Transfer Needs The Raw Drive As Target",
         [](MediaTestArgs& a) { a.ataTransfer = 1; }, 512, true},
        {"Parameter Error - ATA Transfer Needs 512-Byte Sectors",
         [](MediaTestArgs& a) { a.ataTransfer = 1; }, 4096, false},
    };
    // A file on C:, which is on disk 1. It serves as a target that is not the raw drive, while
    // disk 0 stays the drive handle.
    HANDLE file = CreateFile("C:\\Test.tmp", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        MediaRun local;
        local.args = run.args;
        local.args.log = &local.log;
        c.set(local.args);
        Machine().ClearRecords(0);
        const std::uint8_t result = SeqWrite(device, c.fileTarget ? file : disk, disk, local.args,
                                             kDiskBytes, c.sectorBytes);
        EXPECT_EQ(result, kExecutionFail) << c.line;
        // Exactly one row: a refused run writes its reason and no summary.
        EXPECT_EQ(local.Texts(), std::vector<std::string>{c.line});
        EXPECT_EQ(local.log[0].colour, 255);
        EXPECT_TRUE(Machine().Records(0).empty()) << c.line;
    }
    CloseHandle(file);
}

TEST_F(SeqWriteTest, ASaveLogThatCannotBeOpenedReturns89WithoutASummary) {
    run.args.saveLog = 1;
    // The folders do not exist, so the log file cannot be created. The run must find this out
    // before its first write.
    run.args.logPath = Temp().Path() + "/missing/folder/save.log";
    EXPECT_EQ(RunTest(), 89);
    EXPECT_TRUE(run.log.empty());
    EXPECT_TRUE(Transfers(true).empty());
}

TEST_F(SeqWriteTest, TheSaveLogHasOneLinePerWriteAttempt) {
    const std::string path = Temp().Path() + "/save.log";
    run.args.saveLog = 1;
    run.args.logPath = path;
    run.args.stampLba = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u);
    // LBA and lengths are in hexadecimal, the lengths in sectors: 80 is 128. The eight bytes after
    // them are the LBA stamp of the command's first sector. The compare stops within the time
    // stamp, whose end moves with the clock.
    EXPECT_EQ(lines[1].rfind("80 , 80 , 80 , 00 00 00 00 00 00 00 80  , 00 00 00 00 00 00 00 00  "
                             ", 070314050",
                             0),
              0u)
        << lines[1];
    // The remainder: LBA 0x380 is 896 and 0x68 is its 104 sectors.
    EXPECT_EQ(lines[7].rfind("380 , 68 , 68 , 00 00 00 00 00 00 03 80  , ", 0), 0u) << lines[7];
}

TEST_F(SeqWriteTest, AmountsOfEarlierRunsEndTheRunBeforeItsFirstCommand) {
    run.args.writeLimitMB = 1;
    // The limit of 1 MB is 1,048,576 bytes, and what an earlier random write run left in the RDT
    // data counts towards it. The limit is thus reached before the run starts, which is a pass and
    // not an error.
    run.rdt.randomWrite.bytes = 1048576;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_TRUE(Transfers(true).empty());
    EXPECT_TRUE(run.Has("Total Write Commands : 0"));
    // With no command measured, the smallest time and the lowest rate keep their starting values
    // and are printed as they are.
    EXPECT_TRUE(run.Has("                 Min = 3600000.00 ms"));
    EXPECT_TRUE(run.Has("  Min. Transfer Rate :          99999999.00 KB/s"));
    EXPECT_TRUE(run.Has("          Start Date : "));

    // One byte less: the run writes until its own bytes reach the limit.
    Machine().ClearRecords(0);
    run.rdt.randomWrite.bytes = 1048575 - 65536 * 15;
    // Three loops would make 24 writes, so it is the limit and not the loop count that ends this
    // run.
    run.args.loopCount = 3;
    EXPECT_EQ(RunTest(), kExecutionPass);
    EXPECT_EQ(Transfers(true).size(), 17u);
}

TEST_F(SeqWriteTest, TheSummaryAndRdtDataOfACleanRun) {
    run.args.accumulate = 1;
    EXPECT_EQ(RunTest(), kExecutionPass);
    const std::vector<std::string> texts = run.Texts();
    const std::vector<std::string> head(texts.begin(), texts.begin() + 9);
    EXPECT_EQ(head,
              (std::vector<std::string>{"Total Write Commands : 8", "  Total Write Failed : 0",
                                        " Write Error Message : ", "  Write Failure Rate : 0.00%",
                                        "         Retry Count : 0", "      SenseKey Retry : 0",
                                        "            SenseKey : 0xFFFF",
                                        "       Valid Command :", "               Count = 8"}));
    // 512,000 / 1,048,576 = 0.488, shown as 0.49. The largest command, 65,536 bytes, gives 0.0625
    // and the remainder of 53,248 gives 0.0508.
    EXPECT_TRUE(run.Has("    Total Write Data :                 0.49 MB"));
    EXPECT_TRUE(run.Has(" Max. Tx. Write Data :                 0.06 MB"));
    EXPECT_TRUE(run.Has(" Min. Tx. Write Data :                 0.05 MB"));
    EXPECT_TRUE(run.Has("     Total Read Data :                 0.49 MB"));
    EXPECT_TRUE(run.Has("   Read Failure Rate : 0.00%"));
    EXPECT_EQ(run.ColourOf("Total Write Commands : 8"), 0xFFFF00);
    EXPECT_EQ(run.ColourOf("       Valid Command :"), 0xFFFF);
    EXPECT_EQ(run.ColourOf("               Count = 8"), 0xFFFFFF);
    // The start date is the second row from the end; the end date, whose colour is checked next,
    // is the last.
    EXPECT_EQ(texts[texts.size() - 2], "          Start Date : 2024-07-03 14:05:09");
    EXPECT_EQ(run.log.back().colour, 0xF0CAA6);
    EXPECT_EQ(run.rdt.seqWrite.bytes, 512000);
    EXPECT_EQ(run.rdt.seqWrite.failures, 0);
    // Times and rates depend on the simulated drive's speed, so they only have to be above zero;
    // the byte count is exact.
    EXPECT_GT(run.rdt.seqWrite.seconds, 0.0);
    EXPECT_GT(run.rdt.seqWrite.writeRate, 0.0);
    EXPECT_GT(run.rdt.seqWrite.readRate, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Through the front end

TEST_F(SeqWriteTest, TheFrontEndRefusesARawWriteOnADiskWithAMountedVolume) {
    MediaRun write;
    write.args = run.args;
    write.args.log = &write.log;
    write.args.devicePath = "\\\\.\\PhysicalDrive1";
    Machine().ClearRecords(1);
    EXPECT_EQ(CommandRunner::SeqWrite(device, write.args), kExecutionFail);
    EXPECT_EQ(write.ColourOf("Device Path : \\\\.\\PhysicalDrive1 - the drive is in use by the "
                             "system: no raw write test"),
              255);
    // The front end may send the disk other commands while it looks at it, so the records need not
    // be empty. What must be missing is a file transfer.
    for (const auto& record : Machine().Records(1)) EXPECT_FALSE(record.media.has_value());
}

TEST_F(SeqWriteTest, TheFrontEndWritesATestFileOnTheFirstVolumeAndDeletesIt) {
    MediaRun write;
    write.args = run.args;
    write.args.log = &write.log;
    write.args.devicePath = "\\\\.\\PhysicalDrive1";
    write.args.testFileName = "Test.tmp";
    // 1,024 KB in commands of 64 KiB make the 16 writes expected below, with no remainder. Start
    // and end 0 stand for the whole file. The disk is the one refused above; with a test file name
    // the target is a file on its volume and not the raw drive.
    write.args.testFileKB = 1024;
    write.args.startLba = 0;
    write.args.endLba = 0;
    EXPECT_EQ(CommandRunner::SeqWrite(device, write.args), kExecutionPass);
    EXPECT_TRUE(write.Has("Total Write Commands : 16"));
    EXPECT_TRUE(write.Has("Total Compare Failed : 0"));
    // The simulated C: is a folder on the host, so the path is resolved before the host's file
    // system is asked.
    EXPECT_FALSE(std::filesystem::exists(ResolveRootPath("C:\\Test.tmp")));
}

TEST_F(SeqWriteTest, TheFrontEndRunsTheRawDriveWithoutAVolume) {
    EXPECT_EQ(CommandRunner::SeqWrite(device, run.args), kExecutionPass);
    EXPECT_EQ(Transfers(true).size(), 8u);
}

}  // namespace
