// READ/WRITE DMA task files and the chunked transfers, end to end through the real transports
// to a scripted drive whose data follows from the LBA.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"
#include "tests/support/sim_fixture.h"

namespace {

using Bytes8 = std::array<std::uint8_t, 8>;
// Colour that a refused transfer's reply line must carry, checked in the range tests below.
constexpr int kRed = 255;
// Once the escapes are resolved this is \\.\PhysicalDrive1. The tests register the fake device and
// open it under this one constant, so the two names cannot drift apart.
constexpr const char* kDrivePath = "\\\\.\\PhysicalDrive1";

// Copies the built-in array into a std::array, because == on two built-in arrays would compare
// their addresses and not the eight registers.
Bytes8 Current(const DiskDevice& device) {
    return std::to_array(device.taskFile);
}
Bytes8 Previous(const DiskDevice& device) {
    return std::to_array(device.previousTaskFile);
}

// ---------------------------------------------------------------------------------------------
// Task files

struct DmaCase {
    const char* what;
    // Goes into the count registers as a plain number: 514 is 0x0202, so the 48-bit form has 0x02
    // in both the previous and the current count. 0 leaves them zero, which a drive takes as the
    // largest count.
    int sectors;
    // lba48 picks the opcode family and whether the previous registers are used. fua changes the
    // opcode for a 48-bit write and for nothing else in the table.
    bool lba48, fua, read;
    // In bytes, not sectors; the division by 512 rounds down, so 1023 lands on LBA 1.
    std::int64_t byteOffset;
    // Register order is features, count, LBA low, mid, high, device, command, reserved. LBA
    // 0x123456789A puts 9A 78 56 here and 34 12 00 in the same three places of the previous set.
    Bytes8 current;
    Bytes8 previous;
};

class DmaTaskFileTest : public ::testing::TestWithParam<DmaCase> {
  protected:
    // Declared ahead of the device, so the fake backend is installed before the DiskDevice is
    // constructed and outlives it.
    testsupport::ScopedBackend installed{std::make_shared<testsupport::FakeBackend>()};
    DiskDevice device{""};
};

TEST_P(DmaTaskFileTest, HoldsCommandCountLbaAndDevice) {
    const DmaCase& c = GetParam();
    // Both sets start as 0xEE, so a register that the builder leaves untouched shows up as a
    // mismatch. This matters most for the 28-bit cases, where the whole previous set must come out
    // as zeros.
    std::memset(device.taskFile, 0xEE, 8);
    std::memset(device.previousTaskFile, 0xEE, 8);
    device.BuildDmaTaskFile(c.sectors, c.lba48, c.fua, c.read, c.byteOffset);
    EXPECT_EQ(Current(device), c.current) << c.what;
    EXPECT_EQ(Previous(device), c.previous) << c.what;
}

// Device 0x40 is the LBA mode bit alone. A 28-bit address adds its top four bits there, so
// 0x0ABCDEF1 gives 0x4A, while the 48-bit form keeps 0x40 and moves the higher bits to the
// previous registers.
INSTANTIATE_TEST_SUITE_P(Table, DmaTaskFileTest,
                         ::testing::Values(
                             // LBA 0x12_3456_789A
                             DmaCase{"48-bit read of 514 sectors",
                                     514,
                                     true,
                                     false,
                                     true,
                                     0x123456789ALL * 512,
                                     {0x00, 0x02, 0x9A, 0x78, 0x56, 0x40, 0x25, 0x00},
                                     {0x00, 0x02, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}},
                             DmaCase{"48-bit write",
                                     0,
                                     true,
                                     false,
                                     false,
                                     0xABCDEF012345LL * 512,
                                     {0x00, 0x00, 0x45, 0x23, 0x01, 0x40, 0x35, 0x00},
                                     {0x00, 0x00, 0xEF, 0xCD, 0xAB, 0x00, 0x00, 0x00}},
                             DmaCase{"48-bit write with fua",
                                     1,
                                     true,
                                     true,
                                     false,
                                     512,
                                     {0x00, 0x01, 0x01, 0x00, 0x00, 0x40, 0x3D, 0x00},
                                     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                             DmaCase{"48-bit read ignores fua",
                                     8,
                                     true,
                                     true,
                                     true,
                                     0,
                                     {0x00, 0x08, 0x00, 0x00, 0x00, 0x40, 0x25, 0x00},
                                     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                             // LBA 0x0ABC_DEF1: bits 24-27 go into the device register
                             DmaCase{"28-bit read",
                                     2,
                                     false,
                                     false,
                                     true,
                                     0x0ABCDEF1LL * 512,
                                     {0x00, 0x02, 0xF1, 0xDE, 0xBC, 0x4A, 0xC8, 0x00},
                                     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                             DmaCase{"28-bit write ignores fua",
                                     0,
                                     false,
                                     true,
                                     false,
                                     0x0FFFFFFFLL * 512,
                                     {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x4F, 0xCA, 0x00},
                                     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                             DmaCase{"byte offset inside a sector counts from its sector",
                                     3,
                                     false,
                                     false,
                                     true,
                                     1023,
                                     {0x00, 0x03, 0x01, 0x00, 0x00, 0x40, 0xC8, 0x00},
                                     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}));

// ---------------------------------------------------------------------------------------------
// Chunked transfers through a scripted drive

std::uint8_t PatternByte(std::uint64_t lba, std::uint32_t offsetInSector) {
    // The sum wraps to one byte. Without the last term, sectors 256 apart would look alike, since
    // 256 * 7 is a multiple of 256, and a 28-bit chunk read from the wrong chunk's start would go
    // unnoticed. With it, byte 0 is 0x5B at LBA 1000 and 0x5C at LBA 1256.
    return static_cast<std::uint8_t>(lba * 7 + offsetInSector * 3 + (lba >> 8));
}

// A command as the drive understands it. The sector count comes from the registers and the length
// from the data buffer, and they are kept apart so that a disagreement between them can be seen.
struct SentCommand {
    std::uint8_t command = 0;
    std::uint64_t lba = 0;
    std::uint32_t sectors = 0;  // as the registers say, 0 resolved
    std::uint32_t length = 0;
    bool lba48 = false;
    bool dma = false;
    std::uint32_t controlCode = 0;
};

// Turns registers back into an address and a count, the reverse of BuildDmaTaskFile. Both the
// scripted drive and the expectations go through it, as do the records of the simulated drive
// further down.
SentCommand Decode(const platform::AtaRequest& rq) {
    using namespace platform;
    SentCommand sent;
    sent.command = rq.current[kCommand];
    sent.lba48 = rq.lba48;
    sent.dma = rq.dma;
    sent.length = rq.length;
    sent.controlCode = rq.controlCode;
    // The current registers give LBA bits 0-23 in either form; what follows adds the bits above
    // them.
    sent.lba = rq.current[kLbaLow] | (rq.current[kLbaMid] << 8) | (rq.current[kLbaHigh] << 16);
    if (rq.lba48) {
        // Each byte is widened before the shift, because a std::uint8_t is promoted to int and
        // shifting that by 32 or 40 is undefined.
        sent.lba |= static_cast<std::uint64_t>(rq.previous[kLbaLow]) << 24 |
                    static_cast<std::uint64_t>(rq.previous[kLbaMid]) << 32 |
                    static_cast<std::uint64_t>(rq.previous[kLbaHigh]) << 40;
        sent.sectors = rq.current[kCount] | (rq.previous[kCount] << 8);
        // A 48-bit count of 0 means 65536 sectors, or 32 MiB, as the two count registers cannot
        // hold that number.
        if (sent.sectors == 0) sent.sectors = 65536;
    } else {
        // The low four bits of the device register are LBA bits 24-27; the mask drops the 0x40
        // mode bit, so 0x4A adds 0x0A000000.
        sent.lba |= static_cast<std::uint64_t>(rq.current[kDevice] & 0x0F) << 24;
        sent.sectors = rq.current[kCount];
        // A 28-bit count of 0 means 256 sectors, which makes a full chunk 131072 bytes.
        if (sent.sectors == 0) sent.sectors = 256;
    }
    return sent;
}

// Runs ReadFileATA and WriteFileATA against a fake drive that answers from the registers it was
// sent. A wrong LBA therefore shows in the data and a wrong count in the result, besides what the
// recorded commands tell.
class ChunkedTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake->AddDevice(kDrivePath);
        // A drive answers a read with data that follows from the LBA, and refuses a command
        // whose data length does not match its sector count.
        fake->SetAta(kDrivePath,
                     [](platform::AtaRequest& rq, platform::AtaResult& rs, std::uint32_t&) {
                         const SentCommand sent = Decode(rq);
                         // The answer starts as an echo of the request, so count, LBA and device
                         // come back as sent. Two slots change meaning on the way back: features
                         // becomes the error register and command becomes the status.
                         std::memcpy(rs.current, rq.current, 8);
                         std::memcpy(rs.previous, rq.previous, 8);
                         rs.current[platform::kFeatures] = 0;
                         rs.current[platform::kCommand] = 0x50;
                         // 0x51 is status 0x50 with the error bit set, and error 0x04 is a command
                         // abort. The handler still returns true, since the registers carry the
                         // failure.
                         if (sent.length != sent.sectors * 512) {
                             rs.current[platform::kFeatures] = 0x04;
                             rs.current[platform::kCommand] = 0x51;
                             return true;
                         }
                         if (rq.direction == platform::DataDirection::In)
                             for (std::uint32_t i = 0; i < rq.length; ++i)
                                 rq.data[i] = PatternByte(sent.lba + i / 512, i % 512);
                         rs.transferred = rq.length;
                         return true;
                     });
        handle = platform::CreateFile(kDrivePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
        // Opening the drive may leave records of its own. Dropping them lets the tests count
        // commands from zero and expect Observed() to be empty when a transfer is refused.
        fake->ClearRecords();
    }
    void TearDown() override { platform::CloseHandle(handle); }

    // Decodes the recorded commands in the order they were executed, so index 0 is the first
    // chunk.
    std::vector<SentCommand> Sent() const {
        std::vector<SentCommand> sent;
        for (const auto& executed : fake->ExecutedAtaCommands())
            sent.push_back(Decode(executed.request));
        return sent;
    }

    // Defaults give the direct pass-through route with a 60 s timeout. A nonzero scsiFlag also
    // hands over the SCSI address; otherwise that pointer is null. The registers of the answer
    // land in taskOut and previousOut.
    std::uint8_t Read(std::uint32_t bytes, std::int64_t offset, bool lba48, std::uint8_t* buffer,
                      int scsiFlag = 0, std::uint8_t buffered = 0, int postChunkStep = 0,
                      int timeout = 60) {
        return device.ReadFileATA(handle, reply, scsiFlag ? &address : nullptr, scsiFlag,
                                  postChunkStep, timeout, lba48 ? 1 : 0, buffered, bytes, offset,
                                  buffer, 0, 0, 0, taskOut, previousOut);
    }

    // A nonzero fill makes WriteFileATA overwrite the buffer with its own data, so pass a buffer
    // whose contents may be lost.
    std::uint8_t Write(std::uint32_t bytes, std::int64_t offset, bool lba48, std::uint8_t* buffer,
                       std::uint8_t fua = 0, int fill = 0, int postChunkStep = 0) {
        return device.WriteFileATA(handle, reply, fill, nullptr, 0, fua, postChunkStep, 60,
                                   lba48 ? 1 : 0, 0, bytes, offset, buffer, 0, 0, 0, taskOut,
                                   previousOut);
    }

    // Must stay ahead of installed: members are initialised in declaration order, and the next one
    // takes this pointer.
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
    HANDLE handle = platform::INVALID_HANDLE_VALUE;
    ReplyLog reply;
    // The first member is the structure's own length, 8 bytes, followed by port 2, path 0, target
    // 1 and LUN 0.
    platform::SCSI_ADDRESS address{8, 2, 0, 1, 0};
    std::uint8_t taskOut[8] = {};
    std::uint8_t previousOut[8] = {};
};

TEST_F(ChunkedTransferTest, Read28BitIsTwoFullChunksAndATwoSectorRemainder) {
    // 263168 bytes are 514 sectors. The 28-bit form carries at most 256 per command, so they split
    // into 256 + 256 + 2.
    const std::uint32_t bytes = 262144 + 1024;
    std::vector<std::uint8_t> buffer(bytes, 0);
    ASSERT_EQ(Read(bytes, 1000 * 512LL, false, buffer.data()), 1);

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    // Each start is the one before plus 256 sectors.
    const std::uint32_t lbas[] = {1000, 1256, 1512};
    const std::uint32_t sectors[] = {256, 256, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].command, 0xC8);
        EXPECT_EQ(sent[i].lba, lbas[i]);
        EXPECT_EQ(sent[i].sectors, sectors[i]);
        EXPECT_EQ(sent[i].length, sectors[i] * 512);
        EXPECT_FALSE(sent[i].lba48);
        EXPECT_TRUE(sent[i].dma);
        EXPECT_EQ(sent[i].controlCode, platform::IOCTL_ATA_PASS_THROUGH_DIRECT);
    }
    const auto executed = fake->ExecutedAtaCommands();
    // Decode turns a count of 0 into 256, so the raw register is checked too: a full chunk must go
    // out as 0, because 256 does not fit in one byte.
    EXPECT_EQ(executed[0].request.current[platform::kCount], 0);
    EXPECT_EQ(executed[2].request.current[platform::kCount], 2);
    // Picks bytes on both sides of a sector boundary and of both chunk boundaries, plus the last
    // one, which is where a misplaced chunk would show.
    for (std::uint32_t k : {0u, 511u, 512u, 131071u, 131072u, 262143u, 262144u, bytes - 1})
        ASSERT_EQ(buffer[k], PatternByte(1000 + k / 512, k % 512)) << "byte " << k;
    EXPECT_TRUE(reply.empty());
}

TEST_F(ChunkedTransferTest, Read48BitOfTheSameRangeIsOneCommandOf514Sectors) {
    const std::uint32_t bytes = 262144 + 1024;
    std::vector<std::uint8_t> buffer(bytes, 0);
    // This LBA needs bit 32, which travels in the previous LBA mid register, so a transfer that
    // lost the previous set would ask for LBA 0.
    ASSERT_EQ(Read(bytes, 0x1'0000'0000LL * 512, true, buffer.data()), 1);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x25);
    EXPECT_EQ(sent[0].lba, 0x1'0000'0000ull);
    EXPECT_EQ(sent[0].sectors, 514u);
    EXPECT_TRUE(sent[0].lba48);
    const auto executed = fake->ExecutedAtaCommands();
    // 514 is 0x0202, so both halves of the 16-bit count read 0x02.
    EXPECT_EQ(executed[0].request.current[platform::kCount], 0x02);
    EXPECT_EQ(executed[0].request.previous[platform::kCount], 0x02);
    EXPECT_EQ(buffer[bytes - 1], PatternByte(0x1'0000'0000ull + 513, 511));
}

TEST_F(ChunkedTransferTest, Read48BitBeyond32MiBStartsTheSecondCommand65536SectorsLater) {
    // 33554432 bytes are exactly 65536 sectors, the most one 48-bit command carries; the extra 512
    // bytes force a second command for one sector.
    const std::uint32_t bytes = 33554432 + 512;
    std::vector<std::uint8_t> buffer(bytes, 0);
    ASSERT_EQ(Read(bytes, 0, true, buffer.data()), 1);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sectors, 65536u);
    EXPECT_EQ(sent[1].lba, 65536u);
    EXPECT_EQ(sent[1].sectors, 1u);
    EXPECT_EQ(buffer[33554432], PatternByte(65536, 0));
}

TEST_F(ChunkedTransferTest, WriteSendsTheCallersBytesChunkByChunk) {
    // 257 sectors, hence one full chunk and a remainder of a single sector.
    const std::uint32_t bytes = 131072 + 512;
    std::vector<std::uint8_t> buffer(bytes);
    for (std::uint32_t i = 0; i < bytes; ++i) buffer[i] = static_cast<std::uint8_t>(i * 13 + 1);
    ASSERT_EQ(Write(bytes, 64 * 512, false, buffer.data()), 1);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 2u);
    EXPECT_EQ(executed[0].request.current[platform::kCommand], 0xCA);
    EXPECT_EQ(executed[0].request.direction, platform::DataDirection::Out);
    // Compares the data that went out with each command against its slice of the caller's buffer,
    // so a second chunk that started again at the buffer's beginning would fail below.
    EXPECT_EQ(executed[0].dataOut,
              std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 131072));
    EXPECT_EQ(executed[1].dataOut,
              std::vector<std::uint8_t>(buffer.begin() + 131072, buffer.end()));
    EXPECT_EQ(Decode(executed[1].request).lba, 64u + 256u);
}

TEST_F(ChunkedTransferTest, WriteWithFuaIsOne48BitFuaCommandEvenWhen28BitWasAsked) {
    std::vector<std::uint8_t> buffer(262144 + 1024, 0x11);
    // The 28-bit commands have no FUA form, so the flag overrides the caller's choice. The size
    // shows it as well: 514 sectors would take three 28-bit commands but fit in one 48-bit
    // command.
    ASSERT_EQ(Write(262144 + 1024, 0, false, buffer.data(), 1), 1);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x3D);
    EXPECT_TRUE(sent[0].lba48);
    EXPECT_EQ(sent[0].sectors, 514u);
}

TEST_F(ChunkedTransferTest, WriteWithFillSendsOneRandomSectorRepeatedPerChunk) {
    const std::uint32_t bytes = 131072 + 1024;
    std::vector<std::uint8_t> buffer(bytes, 0);
    ASSERT_EQ(Write(bytes, 0, false, buffer.data(), 0, 1), 1);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 2u);
    // Where the current chunk begins in the caller's buffer: 0 for the first and 131072 for the
    // second.
    std::size_t start = 0;
    for (const auto& command : executed) {
        const auto& data = command.dataOut;
        ASSERT_EQ(data.size() % 512, 0u);
        // Every later byte must equal the byte at the same place in the chunk's first sector,
        // which proves one sector repeated to the chunk's end.
        for (std::size_t i = 512; i < data.size(); ++i) ASSERT_EQ(data[i], data[i % 512]);
        // Two equal bytes per word, drawn at random: not the zeros the buffer held.
        for (std::size_t i = 0; i < 512; i += 2) ASSERT_EQ(data[i], data[i + 1]);
        EXPECT_NE(std::vector<std::uint8_t>(data.begin(), data.begin() + 512),
                  std::vector<std::uint8_t>(512, 0));
        // The caller's buffer holds what was written.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin() + start));
        start += data.size();
    }
}

TEST_F(ChunkedTransferTest, FailingChunkEndsTheTransferWithItsResult) {
    int calls = 0;
    // Replaces the handler from SetUp. The default answer makes each command succeed, and the
    // second one then has its error and status registers overwritten.
    fake->SetAta(kDrivePath,
                 [&calls](platform::AtaRequest& rq, platform::AtaResult& rs, std::uint32_t&) {
                     testsupport::DefaultAtaAnswer(rq, rs);
                     if (++calls == 2) {
                         rs.current[platform::kFeatures] = 0x40;  // uncorrectable
                         rs.current[platform::kCommand] = 0x51;
                     }
                     return true;
                 });
    std::vector<std::uint8_t> buffer(4 * 131072);
    // 40 is the result for an uncorrectable error (0x40 in the error register). Four chunks were
    // asked for, and the two after the failure are not sent.
    EXPECT_EQ(Read(4 * 131072, 0, false, buffer.data()), 40);
    EXPECT_EQ(fake->ExecutedAtaCommands().size(), 2u);
}

TEST_F(ChunkedTransferTest, PostChunkStepEndsTheTransferAfterTheFirstChunkWith0) {
    std::vector<std::uint8_t> buffer(2 * 131072);
    // The first chunk itself succeeds, yet the transfer ends with 0 and not with the pass value 1,
    // so a caller cannot take it for complete.
    EXPECT_EQ(Read(2 * 131072, 0, false, buffer.data(), 0, 0, 1), 0);
    EXPECT_EQ(fake->ExecutedAtaCommands().size(), 1u);

    // Starts the count again, otherwise the write would be seen as a second command.
    fake->ClearRecords();
    EXPECT_EQ(Write(2 * 131072, 0, false, buffer.data(), 0, 0, 1), 0);
    EXPECT_EQ(fake->ExecutedAtaCommands().size(), 1u);
}

TEST_F(ChunkedTransferTest, PostChunkStepIsNotRunOnTheCmdIdeRoute) {
    std::vector<std::uint8_t> buffer(2 * 131072);
    // Same step value as in the test before, but with scsiFlag set: both chunks go out and the
    // transfer passes.
    EXPECT_EQ(Read(2 * 131072, 0, false, buffer.data(), 1, 0, 1), 1);
    EXPECT_EQ(fake->ExecutedAtaCommands().size(), 2u);
}

TEST_F(ChunkedTransferTest, RouteFlagsChooseTheControl) {
    std::vector<std::uint8_t> buffer(1024);
    struct Case {
        int scsiFlag;
        std::uint8_t buffered;
        std::uint32_t controlCode;
    };
    for (const Case& c :
         {Case{1, 1, platform::IOCTL_SCSI_MINIPORT}, Case{0, 1, platform::IOCTL_ATA_PASS_THROUGH},
          Case{0, 0, platform::IOCTL_ATA_PASS_THROUGH_DIRECT}}) {
        fake->ClearRecords();
        ASSERT_EQ(Read(1024, 2048, false, buffer.data(), c.scsiFlag, c.buffered), 1);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].controlCode, c.controlCode);
        // Offset 2048 is LBA 4, so the last byte of the 1024 read belongs to LBA 5, as the next
        // line expects.
        EXPECT_EQ(sent[0].lba, 4u);
        EXPECT_EQ(buffer[1023], PatternByte(5, 511));
    }
}

TEST_F(ChunkedTransferTest, TimeoutZeroGoesOutAs60Seconds) {
    std::vector<std::uint8_t> buffer(512);
    ASSERT_EQ(Read(512, 0, false, buffer.data(), 0, 0, 0, 0), 1);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].request.timeoutSeconds, 60u);
}

TEST_F(ChunkedTransferTest, ReturnedRegistersReachTheTaskFileOutputs) {
    std::vector<std::uint8_t> buffer(1024);
    ASSERT_EQ(Read(1024, 0x0123456LL * 512, false, buffer.data()), 1);
    // Count, LBA and device are what the drive echoed, the features slot holds error 0, and 0x50
    // in the command slot is the returned status. Had the outputs kept the request, 0xC8 would
    // stand there.
    EXPECT_EQ(std::to_array(taskOut), (Bytes8{0x00, 0x02, 0x56, 0x34, 0x12, 0x40, 0x50, 0x00}));
}

TEST_F(ChunkedTransferTest, MissingBufferIsRefusedByTheTransport) {
    // The length and offset are valid, so the null pointer is the sole reason for result 105, and
    // no command may reach the drive.
    EXPECT_EQ(Read(1024, 0, false, nullptr), 105);
    EXPECT_TRUE(fake->ExecutedAtaCommands().empty());
}

TEST_F(ChunkedTransferTest, EmptyTransferSendsNothingAndDoesNotPass) {
    // A real address, so that the zero length alone decides the outcome and not the check for a
    // missing buffer.
    std::uint8_t byte = 0;
    EXPECT_EQ(Read(0, 0, false, &byte), 0);
    EXPECT_EQ(Write(0, 0, true, &byte), 0);
    EXPECT_TRUE(fake->Observed().empty());
    EXPECT_TRUE(reply.empty());
}

// Each part of a chunked transfer is timed from its own start against the command timeout, on
// one timer per transfer: the counter's frequency is read once, not once per part.
class FrequencyCountingBackend : public testsupport::FakeBackend {
  public:
    // Counts the call and forwards it, so timing still works with the fake's own frequency.
    std::int64_t Frequency() override {
        ++frequencyReads;
        return FakeBackend::Frequency();
    }
    int frequencyReads = 0;
};

struct PartTimeCase {
    const char* what;
    // The number of entries also sets the transfer's size: one full 28-bit chunk of 131072 bytes
    // for each.
    std::vector<double> partSeconds;  // how long each part keeps the drive busy
    std::uint8_t result;
    // Less than the number of entries when a part fails, because the parts after it are not sent.
    std::size_t partsSent;
};

class TransferTimerTest : public ::testing::TestWithParam<PartTimeCase> {
  protected:
    std::shared_ptr<FrequencyCountingBackend> fake = std::make_shared<FrequencyCountingBackend>();
    testsupport::ScopedBackend installed{fake};
};

TEST_P(TransferTimerTest, EachPartMeetsTheTimeoutOnItsOwnAndTheFrequencyIsReadOnce) {
    const PartTimeCase& c = GetParam();
    fake->AddDevice(kDrivePath);
    // The handler captures this by reference and steps it once per command, so it has to return to
    // 0 before each transfer.
    std::size_t part = 0;
    fake->SetAta(kDrivePath,
                 [&](platform::AtaRequest& rq, platform::AtaResult& rs, std::uint32_t&) {
                     testsupport::DefaultAtaAnswer(rq, rs);
                     // Moves the fake's clock while the command is being answered, so a part of 61
                     // s costs the test no waiting.
                     fake->AdvanceSeconds(c.partSeconds[part++]);
                     return true;
                 });
    const HANDLE handle =
        platform::CreateFile(kDrivePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    DiskDevice device{""};
    ReplyLog reply;
    std::vector<std::uint8_t> buffer(c.partSeconds.size() * 131072);
    // Reset after the open, so that reads of the frequency made before the transfers do not count.
    fake->frequencyReads = 0;
    for (const bool write : {false, true}) {
        part = 0;
        fake->ClearRecords();
        const auto bytes = static_cast<std::uint32_t>(buffer.size());
        const std::uint8_t result =
            write ? device.WriteFileATA(handle, reply, 0, nullptr, 0, 0, 0, 60, 0, 0, bytes, 0,
                                        buffer.data(), 0, 0, 0, nullptr, nullptr)
                  : device.ReadFileATA(handle, reply, nullptr, 0, 0, 60, 0, 0, bytes, 0,
                                       buffer.data(), 0, 0, 0, nullptr, nullptr);
        EXPECT_EQ(result, c.result) << c.what << (write ? " (write)" : " (read)");
        EXPECT_EQ(fake->ExecutedAtaCommands().size(), c.partsSent) << c.what;
    }
    // One read for the read transfer and one for the write, however many parts each has and even
    // when a part fails.
    EXPECT_EQ(fake->frequencyReads, 2) << c.what;
    platform::CloseHandle(handle);
}

// Four parts of 40 s make 160 s against a timeout of 60 s and still pass, so the total is not what
// is measured. A part of exactly 60 s passes and one of 61 s gives 43, so the limit itself is
// still allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferTimerTest,
    ::testing::Values(
        PartTimeCase{"four parts of 40 s, 160 s in all", {40, 40, 40, 40}, kExecutionPass, 4},
        PartTimeCase{"parts of exactly the timeout", {60, 60, 60}, kExecutionPass, 3},
        PartTimeCase{"the second part past the timeout", {10, 61, 10, 10}, 43, 2}));

// A 28-bit task file keeps LBA bits 0-27 only: a sector past them would wrap to LBA 0 and on.
struct RangeCase {
    const char* what;
    bool write;
    bool lba48;
    std::uint32_t bytes;
    // In bytes; the table writes it as LBA * 512 so that the address under test can be read
    // directly.
    std::int64_t offset;
    const char* line;  // null: accepted
};

// Takes WithParamInterface and not TestWithParam, because the fixture already derives from
// ::testing::Test and a second copy of that base would make its members ambiguous.
class TransferRangeTest : public ChunkedTransferTest,
                          public ::testing::WithParamInterface<RangeCase> {};

TEST_P(TransferRangeTest, RefusesWhatTheTaskFileCannotAddressBeforeSendingAnything) {
    const RangeCase& c = GetParam();
    // The extra sector keeps the buffer large enough even if a partial sector were rounded up: 700
    // bytes would become 1024, within the 1212 allocated.
    std::vector<std::uint8_t> buffer(c.bytes + 512, 0x3C);
    const std::uint8_t result = c.write ? Write(c.bytes, c.offset, c.lba48, buffer.data())
                                        : Read(c.bytes, c.offset, c.lba48, buffer.data());
    if (c.line == nullptr) {
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_FALSE(fake->ExecutedAtaCommands().empty()) << c.what;
        return;
    }
    EXPECT_EQ(result, 4) << c.what;
    ASSERT_EQ(reply.size(), 1u) << c.what;
    EXPECT_EQ(reply[0].text, c.line);
    EXPECT_EQ(reply[0].colour, kRed);
    // The refusal comes before anything reaches the backend, so not even the chunks that would
    // have fitted are sent.
    EXPECT_TRUE(fake->Observed().empty()) << c.what;
}

// The second-chunk case starts at LBA 0x0FFFFF00 with 257 sectors: the first chunk ends exactly at
// 0x0FFFFFFF and the next sector would need bit 28. It is refused as a whole, so the range has to
// be checked over the entire transfer and not chunk by chunk.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferRangeTest,
    ::testing::Values(
        RangeCase{"last 28-bit sector", true, false, 512, 0x0FFFFFFFLL * 512, nullptr},
        RangeCase{"write whose last sector passes 28 bits", true, false, 1024, 0x0FFFFFFFLL * 512,
                  "Parameter Error - Lba Out Of 28-bit Range"},
        RangeCase{"read starting past 28 bits", false, false, 512, 0x10000000LL * 512,
                  "Parameter Error - Lba Out Of 28-bit Range"},
        RangeCase{"second chunk past 28 bits", false, false, 131072 + 512,
                  (0x10000000LL - 256) * 512, "Parameter Error - Lba Out Of 28-bit Range"},
        RangeCase{"negative offset", false, false, 512, -512,
                  "Parameter Error - Lba Out Of 28-bit Range"},
        RangeCase{"48-bit past 28 bits", false, true, 1024, 0x0FFFFFFFLL * 512, nullptr},
        RangeCase{"past 48 bits", true, true, 1024, 0xFFFFFFFFFFFFLL * 512,
                  "Parameter Error - Lba Out Of 48-bit Range"},
        RangeCase{"part of a sector", false, false, 700, 0,
                  "Parameter Error - Byte Count Not A Multiple Of 512"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, and they
        // must differ within the table, so two descriptions must not differ in punctuation alone.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// ---------------------------------------------------------------------------------------------
// Round trips on the image of a simulated Korvane drive

class SimulatedTransferTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        machine = UseMachine("korvane_sata");
        ASSERT_NE(machine, nullptr);
        // Created here and not as a plain member, so that the simulated machine is in place before
        // the device exists.
        device = std::make_unique<DiskDevice>("");
        handle = platform::CreateFile("\\\\.\\PhysicalDrive0",
                                      platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
        machine->ClearRecords(0);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the handle and the device go before the base fixture's own
        // TearDown runs.
        platform::CloseHandle(handle);
        device.reset();
        SimMachineFixture::TearDown();
    }

    // Takes the address in sectors and turns it into the byte offset that WriteFileATA expects.
    std::uint8_t Write(std::vector<std::uint8_t>& data, std::int64_t lba, bool lba48,
                       std::uint8_t fua = 0) {
        return device->WriteFileATA(handle, reply, 0, nullptr, 0, fua, 0, 60, lba48 ? 1 : 0, 0,
                                    static_cast<std::uint32_t>(data.size()), lba * 512, data.data(),
                                    0, 0, 0, nullptr, nullptr);
    }
    std::uint8_t Read(std::vector<std::uint8_t>& data, std::int64_t lba, bool lba48) {
        return device->ReadFileATA(handle, reply, nullptr, 0, 0, 60, lba48 ? 1 : 0, 0,
                                   static_cast<std::uint32_t>(data.size()), lba * 512, data.data(),
                                   0, 0, 0, nullptr, nullptr);
    }

    // The ATA commands the drive received: command, count registers (previous, current) and LBA.
    struct Received {
        std::uint8_t command;
        // The count registers stay raw here, so the tests can tell a full chunk sent as 0 from a
        // decoded 256.
        std::uint8_t previousCount;
        std::uint8_t count;
        std::uint64_t lba;
        std::uint32_t length;
        // Lets whole command lists be compared at once, which checks order and number along with
        // the fields.
        bool operator==(const Received&) const = default;
    };
    std::vector<Received> ReceivedCommands() const {
        std::vector<Received> received;
        for (const auto& control : machine->Records(0)) {
            // Records that carry no ATA command are passed over.
            if (!control.ata) continue;
            const SentCommand sent = Decode(*control.ata);
            received.push_back(Received{sent.command, control.ata->previous[platform::kCount],
                                        control.ata->current[platform::kCount], sent.lba,
                                        sent.length});
        }
        return received;
    }

    std::vector<std::uint8_t> ImageBytes(std::uint64_t lba, std::size_t bytes) const {
        std::vector<std::uint8_t> data(bytes);
        // Reads the image without going through the drive layer, so an addressing mistake that
        // write and read share cannot cancel out. It is EXPECT because ASSERT returns without a
        // value and cannot be used in a function that returns one.
        EXPECT_TRUE(machine->Disk(0)->Image().Read(lba * 512, data.data(), bytes));
        return data;
    }

    static std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint8_t seed) {
        std::vector<std::uint8_t> data(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
        return data;
    }

    platform::sim::SimMachine* machine = nullptr;
    std::unique_ptr<DiskDevice> device;
    HANDLE handle = platform::INVALID_HANDLE_VALUE;
    ReplyLog reply;
};

TEST_F(SimulatedTransferTest, RoundTripWith28BitCommandsUsesTwoFullChunksAndARemainder) {
    std::vector<std::uint8_t> written = Pattern(262144 + 1024, 0x21);
    ASSERT_EQ(Write(written, 2048, false), 1);
    std::vector<std::uint8_t> read(written.size(), 0);
    ASSERT_EQ(Read(read, 2048, false), 1);

    EXPECT_TRUE(read == written);
    EXPECT_TRUE(ImageBytes(2048, written.size()) == written);
    // The starts advance by 256 sectors, 2048, 2304, 2560, and the remainder of 1024 bytes has
    // count 2. The read must split in the same places as the write.
    const std::vector<Received> expected = {
        {0xCA, 0, 0, 2048, 131072}, {0xCA, 0, 0, 2304, 131072}, {0xCA, 0, 2, 2560, 1024},
        {0xC8, 0, 0, 2048, 131072}, {0xC8, 0, 0, 2304, 131072}, {0xC8, 0, 2, 2560, 1024},
    };
    EXPECT_EQ(ReceivedCommands(), expected);
    EXPECT_TRUE(reply.empty());
}

TEST_F(SimulatedTransferTest, RoundTripWith48BitCommandsIsOneCommandOf514SectorsEach) {
    const std::int64_t lba = 0x10000000 + 5;  // beyond the reach of 28-bit commands
    std::vector<std::uint8_t> written = Pattern(262144 + 1024, 0x5C);
    ASSERT_EQ(Write(written, lba, true), 1);
    std::vector<std::uint8_t> read(written.size(), 0);
    ASSERT_EQ(Read(read, lba, true), 1);

    EXPECT_TRUE(read == written);
    EXPECT_TRUE(ImageBytes(lba, written.size()) == written);
    // 263168 bytes are 514 sectors, 0x0202, hence 0x02 in both count fields.
    const std::vector<Received> expected = {
        {0x35, 0x02, 0x02, 0x10000005, 263168},
        {0x25, 0x02, 0x02, 0x10000005, 263168},
    };
    EXPECT_EQ(ReceivedCommands(), expected);
}

TEST_F(SimulatedTransferTest, FuaWriteReachesTheImageAsWriteDmaFuaExt) {
    std::vector<std::uint8_t> written = Pattern(4096, 0x77);
    ASSERT_EQ(Write(written, 100, false, 1), 1);
    EXPECT_TRUE(ImageBytes(100, written.size()) == written);
    // 28-bit was asked for, but FUA turns the write into command 0x3D; 4096 bytes are 8 sectors.
    const std::vector<Received> expected = {{0x3D, 0, 8, 100, 4096}};
    EXPECT_EQ(ReceivedCommands(), expected);
}

TEST_F(SimulatedTransferTest, WritePastTheEndOf28BitAddressesLeavesTheStartOfTheDiskAlone) {
    // Put straight into the image as a marker: the second sector of the write below would be LBA
    // 0x10000000, which wraps to 0 in 28 bits and would overwrite it.
    std::vector<std::uint8_t> bootSector = Pattern(512, 0x55);
    ASSERT_TRUE(machine->Disk(0)->Image().Write(0, bootSector.data(), bootSector.size()));
    std::vector<std::uint8_t> written = Pattern(1024, 0x99);

    EXPECT_EQ(Write(written, 0x0FFFFFFF, false), 4);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, "Parameter Error - Lba Out Of 28-bit Range");
    // The drive saw nothing at all, so the sector that was still in range was not written either.
    EXPECT_TRUE(machine->Records(0).empty());
    EXPECT_TRUE(ImageBytes(0, 512) == bootSector);
}

TEST_F(SimulatedTransferTest, FailingSectorInTheSecondChunkEndsTheReadWithItsRow) {
    platform::sim::FaultSpec fault;
    fault.type = platform::sim::FaultType::AtaError;
    fault.command = 0xC8;
    // LBA 4396 lies in the second chunk, which covers 4352-4607; the first covers 4096-4351 and
    // succeeds.
    fault.firstLba = 4096 + 300;
    fault.lastLba = 4096 + 300;
    fault.status = 0x51;
    fault.ataErrorRegister = 0x40;
    ASSERT_TRUE(machine->AddFault(0, fault));
    std::vector<std::uint8_t> read(3 * 131072, 0);
    EXPECT_EQ(Read(read, 4096, false), 40);
    const auto received = ReceivedCommands();
    // Three chunks were asked for; the third is not sent once the second has failed.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].lba, 4096u + 256u);
}

}  // namespace
