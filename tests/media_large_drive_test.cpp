// The four media tests on a drive above 128,000,000,000 bytes, end to end on a simulated 128 GB
// drive (a sparse image): 48-bit commands on the ATA path, the size of whole cylinders
// (128,034,708,480 bytes) taken as the drive's full 128,035,676,160 bytes, and the last LBAs each
// test reaches there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "disklib/media_tests/media_test_entries.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/media_drive_fixture.h"
#include "tests/support/media_run.h"

namespace {

using namespace platform;
using platform::sim::FaultType;
using platform::sim::MakeFault;
using testsupport::MediaRun;

// A 128 GB drive: 250,069,680 sectors (0x0EE7C2B0), 128,035,676,160 bytes.
constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 250069680 } } ]
})";
constexpr std::uint64_t kLastLba = 250069679;
// What the drive's geometry gives: 15,566 whole cylinders of 255 x 63 sectors, 250,067,790
// sectors. Taken at its word the last LBA would be 250,067,789.
constexpr std::int64_t kCylinderBytes = 128034708480LL;

constexpr std::uint8_t kReadDma = 0xC8;
constexpr std::uint8_t kWriteDma = 0xCA;
constexpr std::uint8_t kReadDmaExt = 0x25;
constexpr std::uint8_t kWriteDmaExt = 0x35;

// One pass-through read or write as it reached the drive.
struct WireCommand {
    std::uint64_t lba = 0;
    std::uint32_t sectors = 0;
    bool marked48 = false;  // the control carried the 48-bit mark
    bool operator==(const WireCommand&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WireCommand& c) {
    return out << "{" << c.lba << ", " << c.sectors << (c.marked48 ? ", 48" : ", 28") << "}";
}

class LargeDriveTest : public testsupport::MediaDriveFixture {
  protected:
    void SetUp() override {
        SetUpDrive(kMachine);
        const std::uint32_t seed[4] = {123456789u, 362436069u, 521288629u, 88675123u};
        std::copy(std::begin(seed), std::end(seed), device.randomState);
        run.args.ataTransfer = 1;
        run.args.sectorsPerCommand = 256;
    }

    // The commands with this command byte, their registers read as the 48-bit form lays them
    // out (a 28-bit command keeps LBA bits 24-27 in the device register instead).
    std::vector<WireCommand> Commands(std::uint8_t command) const {
        std::vector<WireCommand> found;
        for (const sim::ControlRecord& record : Machine().Records(0)) {
            if (!record.ata || record.ata->current[kCommand] != command) continue;
            const std::uint8_t* c = record.ata->current;
            const std::uint8_t* p = record.ata->previous;
            const bool ext = command == kReadDmaExt || command == kWriteDmaExt;
            const std::uint64_t high =
                ext ? (std::uint64_t{p[kLbaLow]} << 24 | std::uint64_t{p[kLbaMid]} << 32 |
                       std::uint64_t{p[kLbaHigh]} << 40)
                    : std::uint64_t{c[kDevice] & 0x0Fu} << 24;
            const std::uint32_t count = ext ? (c[kCount] | p[kCount] << 8) : c[kCount];
            found.push_back({c[kLbaLow] | std::uint64_t{c[kLbaMid]} << 8 |
                                 std::uint64_t{c[kLbaHigh]} << 16 | high,
                             count == 0 ? (ext ? 65536u : 256u) : count, record.ata->lba48});
        }
        return found;
    }

    static std::uint64_t LowestLba(const std::vector<WireCommand>& commands) {
        std::uint64_t lowest = UINT64_MAX;
        for (const WireCommand& c : commands) lowest = std::min(lowest, c.lba);
        return lowest;
    }
    static std::uint64_t HighestLba(const std::vector<WireCommand>& commands) {
        std::uint64_t highest = 0;
        for (const WireCommand& c : commands) highest = std::max(highest, c.lba + c.sectors - 1);
        return highest;
    }

    std::vector<std::uint8_t> Image(std::uint64_t lba, std::uint32_t length) const {
        std::vector<std::uint8_t> bytes(length);
        EXPECT_TRUE(Machine().Disk(0)->Image().Read(lba * 512, bytes.data(), length));
        return bytes;
    }
};

// The four tests on the raw drive through the ATA path, sized as the geometry gives it.
using Entry = std::uint8_t (*)(DiskDevice&, HANDLE, HANDLE, const MediaTestArgs&, std::int64_t,
                               std::uint32_t);

TEST_F(LargeDriveTest, EveryTestSends48BitCommandsAndReachesTheLastLbasOfTheWholeDrive) {
    // Every range ends past the drive (LBA 300,000,000), so at the target's last LBA.
    // The sequential tests: LBAs 250,067,680 to the end, seven commands of 256 sectors and a
    // remainder of 208 that ends on the drive's last LBA. Without the larger size the range
    // would be 110 sectors long, shorter than one command.
    const std::uint64_t seqStart = 250067680;
    std::vector<WireCommand> seqPlan;
    for (std::uint64_t i = 0; i < 7; ++i) seqPlan.push_back({seqStart + i * 256, 256, true});
    seqPlan.push_back({250069472, 208, true});

    // The random tests: LBAs 250,069,380 to the end, 300 sectors, so starts 250,069,380 to
    // 250,069,423 (44 of them): the last start's command ends one sector before the last LBA.
    // Taken at the geometry's size the start would lie past the end (Lba Error, 73).
    const std::uint64_t randomStart = 250069380;

    struct Case {
        const char* name;
        Entry test;
        std::uint64_t startLba;
        std::uint8_t written;  // 0: a read test
        std::uint64_t highestLba;
    };
    const Case cases[] = {
        {"sequential read", &SeqRead, seqStart, 0, kLastLba},
        {"sequential write", &SeqWrite, seqStart, kWriteDmaExt, kLastLba},
        {"random read", &RandomRead, randomStart, 0, 250069678},
        {"random write", &RandomWrite, randomStart, kWriteDmaExt, 250069678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine().ClearRecords(0);
        MediaRun one;
        one.args.ataTransfer = 1;
        one.args.sectorsPerCommand = 256;
        one.args.commandCount = 600;
        one.args.startLba = static_cast<std::int64_t>(c.startLba);
        one.args.endLba = 300000000;
        one.args.stampLba = c.written != 0 ? 1 : 0;
        EXPECT_EQ(c.test(device, disk, disk, one.args, kCylinderBytes, 512), kExecutionPass);

        // Nothing in the 28-bit forms, no file transfer.
        EXPECT_TRUE(Commands(kReadDma).empty());
        EXPECT_TRUE(Commands(kWriteDma).empty());
        EXPECT_TRUE(Reads().empty());
        const std::vector<WireCommand> reads = Commands(kReadDmaExt);
        const bool sequential = c.startLba == seqStart;
        if (sequential) {
            EXPECT_EQ(reads, seqPlan);
            if (c.written != 0) {
                EXPECT_EQ(Commands(kWriteDmaExt), seqPlan);
            }
        } else {
            EXPECT_EQ(reads.size(), 600u);
            for (const WireCommand& read : reads) EXPECT_TRUE(read.marked48) << read;
            EXPECT_EQ(LowestLba(reads), c.startLba);
            EXPECT_EQ(HighestLba(reads), c.highestLba);
            if (c.written != 0) {
                const std::vector<WireCommand> writes = Commands(kWriteDmaExt);
                EXPECT_EQ(writes.size(), 600u);
                // Each write is read back at once.
                EXPECT_EQ(writes, reads);
            }
        }
    }
    // The stamp of the drive's last sector carries its LBA, 0x0EE7C2AF.
    EXPECT_EQ(Image(kLastLba, 8), (std::vector<std::uint8_t>{0, 0, 0, 0, 0x0E, 0xE7, 0xC2, 0xAF}));
}

TEST_F(LargeDriveTest, OnlyATargetAbove128BillionBytesTakesThe48BitCommands) {
    struct Case {
        std::int64_t diskBytes;
        std::uint8_t read, write;
    };
    const Case cases[] = {
        {128000000000LL, kReadDma, kWriteDma},
        {128000000512LL, kReadDmaExt, kWriteDmaExt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diskBytes);
        Machine().ClearRecords(0);
        MediaRun one;
        one.args.ataTransfer = 1;
        one.args.sectorsPerCommand = 1000;
        one.args.startLba = 0;
        one.args.endLba = 999;
        EXPECT_EQ(SeqWrite(device, disk, disk, one.args, c.diskBytes, 512), kExecutionPass);
        const bool ext = c.read == kReadDmaExt;
        // 1,000 sectors: one command of 1,000 in the 48-bit form, else pieces of 256.
        const std::vector<WireCommand> expected =
            ext ? std::vector<WireCommand>{{0, 1000, true}}
                : std::vector<WireCommand>{
                      {0, 256, false}, {256, 256, false}, {512, 256, false}, {768, 232, false}};
        EXPECT_EQ(Commands(c.write), expected);
        EXPECT_EQ(Commands(c.read), expected);
    }
}

TEST_F(LargeDriveTest, TheFrontEndSizesADriveWithoutIdentificationByItsCylindersAndReachesItsEnd) {
    // IDENTIFY fails: the front end takes the geometry's 128,034,708,480 bytes, which the test
    // takes as the whole 128 GB drive.
    auto fault = MakeFault(FaultType::AtaError);
    fault.command = 0xEC;
    Machine().AddFault(0, fault);
    platform::CloseHandle(disk);
    disk = INVALID_HANDLE_VALUE;
    run.args.devicePath = "\\\\.\\PhysicalDrive0";
    run.args.startLba = 250069380;
    run.args.endLba = 300000000;
    run.args.commandCount = 600;
    EXPECT_EQ(CommandRunner::RadnomRead(device, run.args), kExecutionPass);
    EXPECT_EQ(run.ColourOf("Get Disk Total Sectors Fail ! Use Windows Disk Size for Access."),
              0xFFFF);
    const std::vector<WireCommand> reads = Commands(kReadDmaExt);
    EXPECT_EQ(reads.size(), 600u);
    EXPECT_EQ(LowestLba(reads), 250069380u);
    EXPECT_EQ(HighestLba(reads), 250069678u);
    EXPECT_TRUE(run.Has("       Total Failed : 0"));
}

}  // namespace
