// The request blocks every pass-through route sends, byte for byte, for a 28-bit and a 48-bit
// command, and the direction fields for data-out and non-data commands.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "tests/support/transport_harness.h"

namespace {

using namespace testsupport;
using platform::AddressLow32;

// Marker that stands four times at the start of the data area in the expected data-in requests.
constexpr std::uint8_t CF = 0xCF;

// IDENTIFY DEVICE: registers 00 00 00 00 00 A0 EC; READ DMA EXT: current 00 01 9A 78 56 40 25,
// previous 00 00 34 12 01. Timeout 60 (0x3C), 512 bytes in (00 02 00 00).
const Bytes kIdeIdentify =
    Layout(524)
        .At(0, {0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00, 0x02, 0x00, 0x00})
        .At(12, {CF, CF, CF, CF})
        .Get();
// 524 bytes are 8 of registers, a 4-byte length and 512 of data. The block has no place for a
// second register set, so the previous registers 34 12 01 of this 48-bit command do not appear in
// it.
const Bytes kIdeReadDmaExt =
    Layout(524)
        .At(0, {0x00, 0x01, 0x9A, 0x78, 0x56, 0x40, 0x25, 0x00, 0x00, 0x02, 0x00, 0x00})
        .At(12, {CF, CF, CF, CF})
        .Get();

// The structure gives its own length as 40, but the data begins at 44, so the two fields differ;
// 44 + 512 makes the 556 bytes.
const Bytes kAtaIdentify = Layout(556)
                               .At(0, {0x28, 0x00, 0x02, 0x00})   // length 40, data-in
                               .At(8, {0x00, 0x02, 0x00, 0x00})   // 512 bytes
                               .At(12, {0x3C, 0x00, 0x00, 0x00})  // timeout
                               .At(20, {0x2C, 0x00, 0x00, 0x00})  // data at 44
                               .At(32, {0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00})
                               .At(44, {CF, CF, CF, CF})
                               .Get();
// 0x1A combines 0x02 for data-in, 0x08 for 48-bit and 0x10 for DMA. The previous registers go at
// 24 and the current ones at 32; their LBA bytes 34 12 01 and 9A 78 56 together give LBA
// 0x01123456789A.
const Bytes kAtaReadDmaExt = Layout(556)
                                 .At(0, {0x28, 0x00, 0x1A, 0x00})  // in, 48-bit, DMA
                                 .At(8, {0x00, 0x02, 0x00, 0x00})
                                 .At(12, {0x3C, 0x00, 0x00, 0x00})
                                 .At(20, {0x2C, 0x00, 0x00, 0x00})
                                 .At(24, {0x00, 0x00, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00})
                                 .At(32, {0x00, 0x01, 0x9A, 0x78, 0x56, 0x40, 0x25, 0x00})
                                 .At(44, {CF, CF, CF, CF})
                                 .Get();

// Offset 20 holds the data buffer's address; the test writes it in.
const Bytes kAtaDirectIdentify = Layout(40)
                                     .At(0, {0x28, 0x00, 0x03, 0x00})  // device ready, in
                                     .At(8, {0x00, 0x02, 0x00, 0x00})
                                     .At(12, {0x3C, 0x00, 0x00, 0x00})
                                     .At(32, {0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00})
                                     .Get();
// Only the 40-byte structure, because the data travels beside it. 0x1B is the buffered 0x1A plus
// 0x01, the device-ready flag.
const Bytes kAtaDirectReadDmaExt = Layout(40)
                                       .At(0, {0x28, 0x00, 0x1B, 0x00})
                                       .At(8, {0x00, 0x02, 0x00, 0x00})
                                       .At(12, {0x3C, 0x00, 0x00, 0x00})
                                       .At(24, {0x00, 0x00, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00})
                                       .At(32, {0x00, 0x01, 0x9A, 0x78, 0x56, 0x40, 0x25, 0x00})
                                       .Get();

// SCSI pass-through header: length 44, CDB length, sense 64, data-in, 512 bytes, timeout, data
// offset (buffered 112), sense offset 48, CDB at 28.
Layout ScsiHeader(std::size_t size, std::uint8_t cdbLength, std::uint32_t dataField) {
    // `size` tells the two forms apart: 16496 is 112 + 16384, with the data inside the block, and
    // 112 is 48 + 64, the header area and the sense bytes alone. `dataField` is the data offset in
    // the first form; in the second it is a zero that the test replaces with the buffer's address.
    Layout layout(size);
    layout.At(0, {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00, cdbLength, 0x40, 0x01})
        .At(12, {0x00, 0x02, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00})
        .Word32(20, dataField)
        .At(24, {0x30, 0x00, 0x00, 0x00});
    return layout;
}
// The 12-byte ATA pass-through CDB has one byte for each register, which is enough for a 28-bit
// command. 0x08 selects the PIO data-in protocol.
const Bytes kScsiIdentify =
    ScsiHeader(16496, 12, 112)
        .At(28, {0xA1, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00})
        .At(112, {CF, CF, CF, CF})
        .Get();
// The 16-byte CDB interleaves both register sets, previous before current: count 00 01, LBA low 34
// 9A, mid 12 78, high 01 56. 0x0D is protocol 6, DMA, shifted left by one, plus the extend bit.
const Bytes kScsiReadDmaExt = ScsiHeader(16496, 16, 112)
                                  .At(28, {0x85, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x34, 0x9A,
                                           0x12, 0x78, 0x01, 0x56, 0x40, 0x25, 0x00})
                                  .At(112, {CF, CF, CF, CF})
                                  .Get();
const Bytes kScsiDirectIdentify =
    ScsiHeader(112, 12, 0)
        .At(28, {0xA1, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00})
        .Get();
const Bytes kScsiDirectReadDmaExt = ScsiHeader(112, 16, 0)
                                        .At(28, {0x85, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x34,
                                                 0x9A, 0x12, 0x78, 0x01, 0x56, 0x40, 0x25, 0x00})
                                        .Get();

// "CMD_IDE " request: header 28, signature, timeout, code 0x4202C, length 44 + 512 = 0x22C; the
// command block: length 44, flags, path 1, target 3, lun 4, 512 bytes at 44.
Layout CmdIdeHeader(std::uint8_t flags) {
    // 584 is the 28-byte header, the 44-byte command block and 512 bytes of data. The data offset
    // 44 counts from the start of the command block, so the marker stands at 28 + 44 = 72. `flags`
    // lands at byte 30.
    Layout layout(584);
    layout.At(0, {0x1C, 0x00, 0x00, 0x00})
        .Text(4, "CMD_IDE ")
        .At(12, {0x3C, 0x00, 0x00, 0x00, 0x2C, 0x20, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00})
        .At(24, {0x2C, 0x02, 0x00, 0x00, 0x2C, 0x00, flags, 0x00, 0x01, 0x03, 0x04, 0x00})
        .At(36, {0x00, 0x02, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00})
        .At(72, {CF, CF, CF, CF});
    return layout;
}
// 0x02 marks data-in. The 48-bit read below has 0x06 and the 48-bit write in the direction table
// 0x05, so 0x04 goes with the 48-bit commands and 0x01 with data-out.
const Bytes kCmdIdeIdentify =
    CmdIdeHeader(0x02).At(44, {0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC}).Get();
// Previous LBA low, mid, high at 51, then previous features and count.
const Bytes kCmdIdeReadDmaExt = CmdIdeHeader(0x06)
                                    .At(44, {0x00, 0x01, 0x9A, 0x78, 0x56, 0x40, 0x25})
                                    .At(51, {0x34, 0x12, 0x01, 0x00, 0x00})
                                    .Get();

// "LSILOGIC" request: header, length 160 + 512 = 0x2A0, constants 4 and 32, port 2, lun 4, CDB
// length; data-in 0x10 at 44, timeout at 46, 512 bytes at 48, the sense address at 52 (the test
// writes it in), CDB at 60.
Layout LsiHeader(std::uint8_t cdbLength) {
    // 700 is the 28-byte header plus 0x2A0 = 672 bytes of request and data, and the marker stands
    // at 28 + 160 = 188. The sense address is known only at run time, so it is not set here.
    Layout layout(700);
    layout.At(0, {0x1C, 0x00, 0x00, 0x00})
        .Text(4, "LSILOGIC")
        .At(12, {0x3C, 0x00, 0x00, 0x00})
        .At(24, {0xA0, 0x02, 0x00, 0x00, 0x04, 0x20, 0x00, 0x00, 0x02, 0x04, cdbLength})
        .At(44, {0x10, 0x00, 0x3C, 0x00, 0x00, 0x02, 0x00, 0x00})
        .At(188, {CF, CF, CF, CF});
    return layout;
}
const Bytes kLsiIdentify =
    LsiHeader(12)
        .At(60, {0xA1, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00})
        .Get();
const Bytes kLsiReadDmaExt = LsiHeader(16)
                                 .At(60, {0x85, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x34, 0x9A,
                                          0x12, 0x78, 0x01, 0x56, 0x40, 0x25, 0x00})
                                 .Get();

enum class Command { Identify, ReadDmaExt };

struct RequestCase {
    Route route;
    Command command;
    std::uint32_t controlCode;
    const Bytes* expected;
    // The default -1 means that the data lies inside the block and no address has to be filled in.
    int addressAt = -1;  // offset of the data buffer's address in a direct block
};

// Each route appears with both commands. The three DMA routes point to the same blocks as the
// routes they are named after, so each pair must send identical bytes. CmdIde and Lsi share
// control code 0x4D008 and are told apart by the signature in the header.
const RequestCase kRequests[] = {
    {Route::Ide, Command::Identify, 0x4D028, &kIdeIdentify},
    {Route::Ide, Command::ReadDmaExt, 0x4D028, &kIdeReadDmaExt},
    {Route::AtaBuffered, Command::Identify, 0x4D02C, &kAtaIdentify},
    {Route::AtaBuffered, Command::ReadDmaExt, 0x4D02C, &kAtaReadDmaExt},
    {Route::AtaDirect, Command::Identify, 0x4D030, &kAtaDirectIdentify, 20},
    {Route::AtaDirect, Command::ReadDmaExt, 0x4D030, &kAtaDirectReadDmaExt, 20},
    {Route::ScsiBuffered, Command::Identify, 0x4D004, &kScsiIdentify},
    {Route::ScsiBuffered, Command::ReadDmaExt, 0x4D004, &kScsiReadDmaExt},
    {Route::ScsiDirect, Command::Identify, 0x4D014, &kScsiDirectIdentify, 20},
    {Route::ScsiDirect, Command::ReadDmaExt, 0x4D014, &kScsiDirectReadDmaExt, 20},
    {Route::CmdIde, Command::Identify, 0x4D008, &kCmdIdeIdentify},
    {Route::CmdIde, Command::ReadDmaExt, 0x4D008, &kCmdIdeReadDmaExt},
    {Route::Lsi, Command::Identify, 0x4D008, &kLsiIdentify},
    {Route::Lsi, Command::ReadDmaExt, 0x4D008, &kLsiReadDmaExt},
    {Route::AtaBufferedDma, Command::Identify, 0x4D02C, &kAtaIdentify},
    {Route::AtaBufferedDma, Command::ReadDmaExt, 0x4D02C, &kAtaReadDmaExt},
    {Route::AtaDirectDma, Command::Identify, 0x4D030, &kAtaDirectIdentify, 20},
    {Route::AtaDirectDma, Command::ReadDmaExt, 0x4D030, &kAtaDirectReadDmaExt, 20},
    {Route::CmdIdeDma, Command::Identify, 0x4D008, &kCmdIdeIdentify},
    {Route::CmdIdeDma, Command::ReadDmaExt, 0x4D008, &kCmdIdeReadDmaExt},
};

class RequestBlockTest : public TransportFixture,
                         public ::testing::WithParamInterface<RequestCase> {};

// Compares the whole block, then the data beside it. Buffer addresses differ from run to run, so
// they are written into the expected bytes first.
TEST_P(RequestBlockTest, SendsTheBlockItsDriverExpects) {
    const RequestCase& c = GetParam();
    const AtaCommand command = c.command == Command::Identify ? IdentifyDevice() : ReadDmaExt();
    Send(c.route, command);

    const ObservedControl sent = OnlyControl();
    EXPECT_EQ(sent.controlCode, c.controlCode);
    Layout expected(0);
    // A copy, because the constant may serve another row of the table and must keep its
    // placeholder.
    Bytes bytes = *c.expected;
    // DMA routes hand over the caller's buffer, the others the device's own data-in buffer.
    const std::uint8_t* dataBuffer =
        InfoOf(c.route).dma ? callerBuffer.data() : device.dataInBuffer;
    if (c.addressAt >= 0) {
        // Stored low byte first: an address of 0x12345678 would go in as 78 56 34 12.
        const std::uint32_t address = AddressLow32(dataBuffer);
        for (int i = 0; i < 4; ++i)
            bytes[c.addressAt + i] = static_cast<std::uint8_t>(address >> (8 * i));
    }
    if (c.route == Route::Lsi) {
        // The sense bytes are expected at offset 156 of the device's command buffer, whatever
        // command is sent.
        const std::uint32_t address = AddressLow32(device.commandBuffer + 156);
        for (int i = 0; i < 4; ++i) bytes[52 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    }
    EXPECT_EQ(sent.block, bytes);

    if (c.addressAt >= 0) {
        // The data travels beside the block: marked, and (except for a caller's buffer, which
        // keeps its contents) zero behind the marker.
        ASSERT_GE(sent.data.size(), 512u);
        const std::uint8_t rest = InfoOf(c.route).dma ? 0x5A : 0x00;
        EXPECT_EQ(Bytes(sent.data.begin(), sent.data.begin() + 8),
                  (Bytes{CF, CF, CF, CF, rest, rest, rest, rest}));
    } else {
        // Here the data is part of the block, which the comparison above has already covered.
        EXPECT_TRUE(sent.data.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, RequestBlockTest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) {
                             return RouteName(info.param.route) +
                                    (info.param.command == Command::Identify ? "Identify"
                                                                             : "ReadDmaExt");
                         });

// The fields that carry the direction of a data-out and of a non-data command.
struct DirectionCase {
    std::string name;
    Route route;
    bool dataOut;  // WRITE DMA EXT of one sector, else FLUSH CACHE
    std::size_t blockSize;
    std::size_t offset;
    Bytes expected;
};

// In the ATA flags 0x1C is 0x04 for data-out plus 0x08 and 0x10; the direct route adds 0x01. The
// SCSI byte at 8 is 0 for out, 1 for in and 2 for none; the LSI byte at 44 is 0x08, 0x10 and 0.
// Without data most buffered blocks lose 512 bytes, as from 556 to 44, but the buffered SCSI block
// stays at 16496. The two long slices reach the buffer address at 20 to 23, which must be zero.
const DirectionCase kDirections[] = {
    {"IdeNonDataCarriesNoData", Route::Ide, false, 12, 8, {0x00, 0x00, 0x00, 0x00}},
    {"AtaBufferedDataOut", Route::AtaBuffered, true, 556, 2, {0x1C, 0x00}},
    {"AtaBufferedNonData", Route::AtaBuffered, false, 44, 2, {0x00, 0x00}},
    {"AtaDirectDataOut", Route::AtaDirect, true, 40, 2, {0x1D, 0x00}},
    {"AtaDirectNonDataHasNoBuffer", Route::AtaDirect, false, 40, 2, {0x00, 0x00, 0, 0, 0,    0,
                                                                     0,    0,    0, 0, 0x3C, 0,
                                                                     0,    0,    0, 0, 0,    0,
                                                                     0,    0,    0, 0}},
    {"ScsiBufferedDataOut", Route::ScsiBuffered, true, 16496, 8, {0x00}},
    {"ScsiBufferedNonData", Route::ScsiBuffered, false, 16496, 8, {0x02}},
    {"ScsiDirectDataOut", Route::ScsiDirect, true, 112, 8, {0x00}},
    {"ScsiDirectNonDataHasNoBuffer",
     Route::ScsiDirect,
     false,
     112,
     8,
     {0x02, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0, 0, 0, 0, 0, 0, 0}},
    {"CmdIdeDataOut", Route::CmdIde, true, 584, 30, {0x05, 0x00}},
    {"CmdIdeNonData", Route::CmdIde, false, 72, 24, {0x2C, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00}},
    {"LsiDataOut", Route::Lsi, true, 700, 44, {0x08}},
    {"LsiNonData", Route::Lsi, false, 188, 44, {0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"AtaBufferedDmaDataOut", Route::AtaBufferedDma, true, 556, 2, {0x1C, 0x00}},
    {"AtaDirectDmaDataOut", Route::AtaDirectDma, true, 40, 2, {0x1D, 0x00}},
    {"CmdIdeDmaDataOut", Route::CmdIdeDma, true, 584, 30, {0x05, 0x00}},
};

class DirectionFieldTest : public TransportFixture,
                           public ::testing::WithParamInterface<DirectionCase> {};

// Checks both ends: the direction field in the block handed to the driver, and the sector as the
// simulated drive received it. FLUSH CACHE moves no data, so its check ends early.
TEST_P(DirectionFieldTest, MarksTheDirectionAndSendsTheData) {
    const DirectionCase& c = GetParam();
    // A recognisable sector to send: 00 01 02 ... FF 00 01 ...
    Bytes sector(512);
    for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<std::uint8_t>(i);
    // DMA routes send from the caller's buffer; the others send the device's write buffer, which
    // must exist before it is filled.
    if (InfoOf(c.route).dma) {
        std::copy(sector.begin(), sector.end(), callerBuffer.begin());
    } else {
        ASSERT_TRUE(device.AllocateWriteBuffer(512));
        std::copy(sector.begin(), sector.end(), device.writeBuffer);
    }

    EXPECT_EQ(Send(c.route, c.dataOut ? WriteDmaExt() : FlushCache()), kExecutionPass);

    const ObservedControl sent = OnlyControl();
    // Fatal, as the slice below would run past the end of a shorter block.
    ASSERT_EQ(sent.block.size(), c.blockSize);
    EXPECT_EQ(
        Bytes(sent.block.begin() + c.offset, sent.block.begin() + c.offset + c.expected.size()),
        c.expected);
    if (!c.dataOut) {
        EXPECT_TRUE(sent.data.empty());
        return;
    }
    // These routes wrap the command in a SCSI CDB, so the fake lists it among the SCSI commands
    // and not the ATA ones.
    if (InfoOf(c.route).sat) {
        const auto executed = fake->ExecutedScsiCommands();
        ASSERT_EQ(executed.size(), 1u);
        EXPECT_EQ(executed[0].dataOut, sector);
        EXPECT_EQ(executed[0].request.cdb[2], 0x06);  // T_DIR out, blocks, length in count
    } else {
        const auto executed = fake->ExecutedAtaCommands();
        ASSERT_EQ(executed.size(), 1u);
        EXPECT_EQ(executed[0].dataOut, sector);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, DirectionFieldTest, ::testing::ValuesIn(kDirections),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------

class RequestFieldTest : public TransportFixture {};

TEST_F(RequestFieldTest, ATimeoutBelowOneSecondIsSentAsSixtySeconds) {
    DiskDevice::TransportArgs args = ArgsFor(IdentifyDevice(), Route::AtaDirect);
    // Zero must reach the block as 60, which is 0x3C, in the timeout field at offset 12.
    args.timeoutSeconds = 0;
    Send(Route::AtaDirect, args);
    const Bytes block = OnlyControl().block;
    EXPECT_EQ(Bytes(block.begin() + 12, block.begin() + 16), (Bytes{0x3C, 0x00, 0x00, 0x00}));
}

TEST_F(RequestFieldTest, MiniportsWithoutAScsiAddressSendZeroAddressBytes) {
    // "CMD_IDE ": path, target and lun at 32; "LSILOGIC": port and lun at 32.
    for (const auto& [route, bytes] : {std::pair{Route::CmdIde, 3}, std::pair{Route::Lsi, 2}}) {
        // Without this the second round would still find the first route's request in the records.
        fake->ClearRecords();
        DiskDevice::TransportArgs args = ArgsFor(FlushCache(), route);
        args.scsiAddress = nullptr;
        EXPECT_EQ(Send(route, args), kExecutionPass) << RouteName(route);
        const Bytes block = OnlyControl().block;
        // With an address these bytes are 01 03 04 for "CMD_IDE " and 02 04 for "LSILOGIC", as in
        // the headers above.
        EXPECT_EQ(Bytes(block.begin() + 32, block.begin() + 32 + bytes), Bytes(bytes, 0))
            << RouteName(route);
    }
}

TEST_F(RequestFieldTest, RandomWordsFillTheDataOutBeforeItIsSent) {
    DiskDevice::TransportArgs args = ArgsFor(WriteDmaExt(), Route::AtaDirect);
    args.fillRandomWords = 1;
    ASSERT_TRUE(device.AllocateWriteBuffer(512));
    // A known filling, so that the inequality below shows the buffer was overwritten.
    std::fill(device.writeBuffer, device.writeBuffer + 512, 0x01);
    Send(Route::AtaDirect, args);

    const Bytes sent = fake->ExecutedAtaCommands().at(0).dataOut;
    ASSERT_EQ(sent.size(), 512u);
    EXPECT_NE(sent, Bytes(512, 0x01));
    // Both bytes of each 16-bit word are equal. The old filling would meet this too, so it counts
    // only together with the check before it.
    for (std::size_t i = 0; i < sent.size(); i += 2) EXPECT_EQ(sent[i], sent[i + 1]) << i;
}

TEST_F(RequestFieldTest, RandomSectorFillRepeatsOneSectorIntoTheCallersBuffer) {
    AtaCommand command = WriteDmaExt();
    // Two sectors, to agree with the length of 1024 bytes set next.
    command.current[1] = 0x02;
    command.length = 1024;
    DiskDevice::TransportArgs args = ArgsFor(command, Route::CmdIdeDma);
    args.fillRandomSector = 1;
    Send(Route::CmdIdeDma, args);

    const Bytes sent = fake->ExecutedAtaCommands().at(0).dataOut;
    ASSERT_EQ(sent.size(), 1024u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 512), Bytes(sent.begin() + 512, sent.end()));
    // The fill happens in the caller's own buffer, which afterwards holds exactly what was sent.
    EXPECT_EQ(Bytes(callerBuffer.begin(), callerBuffer.begin() + 1024), sent);
}

}  // namespace
